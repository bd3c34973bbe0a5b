#include "win32/system_library.h"

#include <gtest/gtest.h>

namespace quillory::win32 {
namespace {

TEST(SystemLibrary, FindsExportsAndNamesWhatIsMissing) {
  using MessageBoxWFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
  auto box = User32().Get<MessageBoxWFn>("MessageBoxW");
  ASSERT_TRUE(box) << box.error().Text();
  EXPECT_NE(*box, nullptr);

  auto missing = User32().Find("NoSuchFunctionAnywhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "win32: user32.dll has no function NoSuchFunctionAnywhere");

  SystemLibrary planted(L"quillory-no-such-library.dll");
  auto none = planted.Find("Anything");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Text().starts_with("win32: cannot load quillory-no-such-library.dll"));
}

}  // namespace
}  // namespace quillory::win32
