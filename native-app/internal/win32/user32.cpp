/*
 * Builds the shared user32.dll table once; a missing function answers 0 or FALSE, with the last
 * error set.
 */
#include "win32/user32.h"

#include "win32/system_library.h"

namespace quillory::win32 {

const User32& RealUser32() {
  static SystemLibrary dll(L"user32.dll");
  static const User32 table{
      .MessageBoxW = QUILLORY_LAZY(dll, MessageBoxW, 0),
      .AllowSetForegroundWindow = QUILLORY_LAZY(dll, AllowSetForegroundWindow, BOOL{FALSE}),
  };
  return table;
}

}  // namespace quillory::win32
