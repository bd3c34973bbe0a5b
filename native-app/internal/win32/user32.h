#pragma once

// user32.dll: the message box and the foreground rights of key dialogs.

#include <windows.h>

#include <functional>

namespace quillory::win32 {

struct User32 {
  std::function<int(HWND, LPCWSTR, LPCWSTR, UINT)> MessageBoxW;
  std::function<BOOL(DWORD)> AllowSetForegroundWindow;
};

// The real functions, each resolved from the system directory at its first call.
const User32& RealUser32();

}  // namespace quillory::win32
