#include "install/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillory::install {
namespace {

TEST(JoinPath, WindowsAndPosixTables) {
  struct testCase {
    PathStyle style;
    std::vector<std::string> elements;
    std::string want;
  };
  const testCase cases[] = {
      {PathStyle::Windows,
       {R"(C:\Users\Ana\AppData\Local)", "Quillory"},
       R"(C:\Users\Ana\AppData\Local\Quillory)"},
      // A trailing backslash in LOCALAPPDATA must not double the separator.
      {PathStyle::Windows,
       {R"(C:\Users\Ana\AppData\Local\)", "Quillory", "NativeMessagingHosts"},
       R"(C:\Users\Ana\AppData\Local\Quillory\NativeMessagingHosts)"},
      {PathStyle::Windows, {R"(C:\a\\b/.\c\..\d\)", "", "e"}, R"(C:\a\b\d\e)"},
      {PathStyle::Windows, {R"(C:\..\a)"}, R"(C:\a)"},
      {PathStyle::Windows, {"C:/"}, R"(C:\)"},
      {PathStyle::Windows, {R"(\\server\share\)", "Quillory"}, R"(\\server\share\Quillory)"},
      {PathStyle::Windows, {R"(..\a)", "..", ".."}, R"(..\..)"},
      {PathStyle::Windows, {"a", ".."}, "."},
      {PathStyle::Windows, {"", ""}, ""},
      {PathStyle::Posix,
       {"/tmp/x/", "Quillory", "NativeMessagingHosts"},
       "/tmp/x/Quillory/NativeMessagingHosts"},
      {PathStyle::Posix, {"//tmp/./a/../b", "c\\d"}, "/tmp/b/c\\d"},
      {PathStyle::Posix, {"/..", "a"}, "/a"},
  };
  for (const testCase& c : cases) {
    std::string got;
    switch (c.elements.size()) {
      case 1:
        got = JoinPath({c.elements[0]}, c.style);
        break;
      case 2:
        got = JoinPath({c.elements[0], c.elements[1]}, c.style);
        break;
      default:
        got = JoinPath({c.elements[0], c.elements[1], c.elements[2]}, c.style);
    }
    EXPECT_EQ(got, c.want) << c.elements[0];
  }
}

TEST(BaseName, KeepsTheLastElement) {
  EXPECT_EQ(BaseName(R"(C:\Temp\quillory-setup-1\quillory-host.exe)", PathStyle::Windows),
            "quillory-host.exe");
  EXPECT_EQ(BaseName(R"(C:\Temp/dir\)", PathStyle::Windows), "dir");
  EXPECT_EQ(BaseName("/tmp/quillory-host.exe", PathStyle::Posix), "quillory-host.exe");
  EXPECT_EQ(BaseName("a\\b", PathStyle::Posix), "a\\b");
  EXPECT_EQ(BaseName("", PathStyle::Posix), ".");
}

}  // namespace
}  // namespace quillory::install
