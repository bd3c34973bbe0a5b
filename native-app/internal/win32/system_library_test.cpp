/*
 * Exercises SystemLibrary against the real user32.dll: direct lookups that succeed or fail, a DLL
 * that cannot be loaded, and a Lazy call whose function is missing.
 */
#include "win32/system_library.h"

#include <gtest/gtest.h>

#include "win32/system_error.h"

namespace quillory::win32 {
namespace {

TEST(SystemLibrary, FindsExportsAndNamesWhatIsMissing) {
  SystemLibrary user32(L"user32.dll");
  using MessageBoxWFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
  auto box = user32.Get<MessageBoxWFn>("MessageBoxW");
  ASSERT_TRUE(box) << box.error().Text();
  EXPECT_NE(*box, nullptr);

  auto missing = user32.Find("NoSuchFunctionAnywhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "win32: user32.dll has no function NoSuchFunctionAnywhere");

  SystemLibrary planted(L"quillory-no-such-library.dll");
  auto none = planted.Find("Anything");
  ASSERT_FALSE(none);
  // Only the start is compared, because the Windows error number follows.
  EXPECT_TRUE(none.error().Text().starts_with("win32: cannot load quillory-no-such-library.dll"));
}

TEST(SystemLibrary, LazyFunctionFailsLikeWindowsWhenMissing) {
  SystemLibrary user32(L"user32.dll");
  // The null pointer only supplies the signature and is never called.
  const auto missing =
      Lazy(user32, "NoSuchFunctionAnywhere", static_cast<BOOL (*)(DWORD)>(nullptr), BOOL{FALSE});
  // Cleared so that the code checked below can only come from the failed call.
  SetLastError(0);
  EXPECT_FALSE(missing(1));
  const base::Error err = LastError("NoSuchFunctionAnywhere");
  EXPECT_EQ(err.Code(), ErrorCode(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(err.Text().starts_with("NoSuchFunctionAnywhere: ")) << err.Text();
}

}  // namespace
}  // namespace quillory::win32
