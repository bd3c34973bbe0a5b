/*
 * Turns Windows error codes into errors with readable text; LastError prefixes what SystemError
 * builds.
 */
#include "win32/system_error.h"

#include <string>

#include "base/utf8.h"

namespace quillory::win32 {

base::Error SystemError(DWORD code) {
  wchar_t buffer[512];
  // Inserts are left unexpanded because no arguments are passed for them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
  // Messages end with a line break.
  while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ')) --n;
  // Reached when no message was found or trimming left nothing.
  if (n == 0) return base::Error::New("Windows error " + std::to_string(code), ErrorCode(code));
  return base::Error::New(
      base::FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n)),
      ErrorCode(code));
}

base::Error LastError(std::string_view op) {
  // Read first, since building the strings could overwrite it.
  const DWORD code = GetLastError();
  std::string prefix(op);
  prefix += ": ";
  return base::Error::WithPrefix(prefix, SystemError(code));
}

}  // namespace quillory::win32
