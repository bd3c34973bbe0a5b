#include "win32/kernel32.h"

namespace quillory::win32 {

const Kernel32& RealKernel32() {
  static const Kernel32 table{.CloseHandle = ::CloseHandle,
                              .FindClose = ::FindClose,
                              .GetStdHandle = ::GetStdHandle,
                              .GetConsoleMode = ::GetConsoleMode,
                              .WriteConsoleW = ::WriteConsoleW,
                              .WriteFile = ::WriteFile};
  return table;
}

}  // namespace quillory::win32
