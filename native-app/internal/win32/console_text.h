#pragma once

// Text for a person on standard output or error. A Windows console shows the bytes that
// WriteFile hands it in the console's OEM code page, so UTF-8 ("C:\Users\João") comes out
// garbled there; a console gets the text in UTF-16 through WriteConsoleW instead. A file or pipe
// gets the UTF-8 bytes unchanged.

#include <windows.h>

#include "base/io.h"
#include "win32/kernel32.h"

namespace quillory::win32 {

class ConsoleTextWriter final : public base::Writer {
 public:
  // `which` is STD_OUTPUT_HANDLE or STD_ERROR_HANDLE, looked up at every write.
  explicit ConsoleTextWriter(DWORD which, const Kernel32& kernel32 = RealKernel32())
      : which(which), kernel32(kernel32) {}
  // `data` is UTF-8 text; each call is whole characters (invalid bytes show as U+FFFD on a
  // console).
  base::Status Write(base::ByteView data) override;

 private:
  DWORD which;
  const Kernel32& kernel32;
};

// The process's standard output and error as such writers.
base::Writer& ConsoleTextOutput();
base::Writer& ConsoleTextError();

}  // namespace quillory::win32
