#include "win32/console_text.h"

#include <algorithm>
#include <string_view>

#include "base/utf8.h"
#include "win32/system_error.h"

namespace quillory::win32 {
namespace {

// Both calls take a DWORD count; a console also refuses very large single writes, so the text
// goes in pieces of this many units.
constexpr std::size_t maxChunk = 16 * 1024;

// Ends a UTF-16 piece before a lone high surrogate, so that no character is split.
std::size_t utf16Chunk(std::u16string_view text) {
  std::size_t n = std::min(text.size(), maxChunk);
  if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  return n;
}

}  // namespace

base::Status ConsoleTextWriter::Write(base::ByteView data) {
  const HANDLE handle = kernel32.GetStdHandle(which);
  DWORD mode = 0;
  if (kernel32.GetConsoleMode(handle, &mode)) {
    const std::u16string text = base::ToUTF16(base::AsText(data));
    std::u16string_view left = text;
    while (!left.empty()) {
      const std::size_t n = utf16Chunk(left);
      DWORD wrote = 0;
      if (!kernel32.WriteConsoleW(handle, left.data(), static_cast<DWORD>(n), &wrote, nullptr))
        return base::Fail(LastError("write"));
      if (wrote == 0) return base::Fail(base::Error::New("write: short write"));
      left.remove_prefix(std::min<std::size_t>(wrote, left.size()));
    }
    return {};
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min(data.size() - done, maxChunk));
    DWORD wrote = 0;
    if (!kernel32.WriteFile(handle, data.data() + done, chunk, &wrote, nullptr))
      return base::Fail(LastError("write"));
    if (wrote == 0) return base::Fail(base::Error::New("write: short write"));
    done += wrote;
  }
  return {};
}

base::Writer& ConsoleTextOutput() {
  static ConsoleTextWriter writer(STD_OUTPUT_HANDLE);
  return writer;
}

base::Writer& ConsoleTextError() {
  static ConsoleTextWriter writer(STD_ERROR_HANDLE);
  return writer;
}

}  // namespace quillory::win32
