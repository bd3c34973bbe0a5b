#include "win32/console_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/bytes.h"
#include "win32/system_error.h"

namespace quillory::win32 {
namespace {

// Standard output is handle 1 and standard error handle 2; the flags say which is a console.
// Each write takes at most `piece` units, as a console or pipe may.
struct FakeStreams {
  bool outIsConsole = false, errIsConsole = false;
  DWORD piece = 1 << 20;
  DWORD failWith = 0;
  std::u16string console[3];
  std::string file[3];
  Kernel32 table{
      .GetStdHandle =
          [](DWORD which) {
            return reinterpret_cast<HANDLE>(which == STD_OUTPUT_HANDLE  ? 1
                                            : which == STD_ERROR_HANDLE ? 2
                                                                        : 0);
          },
      .GetConsoleMode =
          [this](HANDLE h, LPDWORD mode) {
            *mode = ENABLE_PROCESSED_OUTPUT;
            const bool yes = index(h) == 1 ? outIsConsole : errIsConsole;
            if (!yes) SetLastError(ERROR_INVALID_HANDLE);
            return yes ? TRUE : FALSE;
          },
      .WriteConsoleW =
          [this](HANDLE h, const void* text, DWORD units, LPDWORD wrote, LPVOID) {
            if (failWith) return SetLastError(failWith), FALSE;
            *wrote = std::min(units, piece);
            console[index(h)].append(static_cast<const char16_t*>(text), *wrote);
            return TRUE;
          },
      .WriteFile =
          [this](HANDLE h, LPCVOID bytes, DWORD size, LPDWORD wrote, LPOVERLAPPED) {
            if (failWith) return SetLastError(failWith), FALSE;
            *wrote = std::min(size, piece);
            file[index(h)].append(static_cast<const char*>(bytes), *wrote);
            return TRUE;
          },
  };
  static std::size_t index(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }
};

// A profile path with accents and a CJK character, and a character beyond the BMP.
const std::string text =
    "Pronto. Aplicativo instalado em C:\\Users\\Jo\xC3\xA3o Gon\xC3\xA7"
    "alves \xE4\xB8\xAD\\AppData \xF0\x9F\x94\x91\n";
const std::u16string utf16 =
    u"Pronto. Aplicativo instalado em C:\\Users\\Jo\u00E3o Gon\u00E7"
    u"alves \u4E2D\\AppData \U0001F511\n";

TEST(ConsoleTextWriter, ConsoleGetsUTF16AndFileOrPipeTheUTF8Bytes) {
  for (const DWORD piece : {DWORD{1 << 20}, DWORD{3}}) {
    SCOPED_TRACE(piece);
    FakeStreams fake{.outIsConsole = true, .errIsConsole = false, .piece = piece};
    ConsoleTextWriter out(STD_OUTPUT_HANDLE, fake.table), err(STD_ERROR_HANDLE, fake.table);
    ASSERT_TRUE(out.Write(base::AsBytes(text)));
    ASSERT_TRUE(err.Write(base::AsBytes(text)));
    EXPECT_EQ(fake.console[1], utf16);
    EXPECT_EQ(fake.file[1], "");
    EXPECT_EQ(fake.console[2], u"");
    EXPECT_EQ(fake.file[2], text);
  }
}

TEST(ConsoleTextWriter, FailedWriteCarriesTheWindowsError) {
  for (const bool console : {true, false}) {
    FakeStreams fake{.outIsConsole = console, .failWith = ERROR_NO_DATA};
    const base::Status wrote =
        ConsoleTextWriter(STD_OUTPUT_HANDLE, fake.table).Write(base::AsBytes(text));
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error().Code(), ErrorCode(ERROR_NO_DATA)) << wrote.error().Text();
  }
}

}  // namespace
}  // namespace quillory::win32
