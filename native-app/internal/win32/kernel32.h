#pragma once

// kernel32.dll: handles of files and searches, and the standard streams. Every program maps
// kernel32 from the system directory before it runs, so its functions are imported rather than
// looked up.

#include <windows.h>

#include <functional>

#include "win32/unique.h"

namespace quillory::win32 {

struct Kernel32 {
  std::function<BOOL(HANDLE)> CloseHandle;
  std::function<BOOL(HANDLE)> FindClose;
  std::function<HANDLE(DWORD)> GetStdHandle;
  std::function<BOOL(HANDLE, LPDWORD)> GetConsoleMode;
  std::function<BOOL(HANDLE, const void*, DWORD, LPDWORD, LPVOID)> WriteConsoleW;
  std::function<BOOL(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)> WriteFile;
};

const Kernel32& RealKernel32();

struct FileTraits {
  using Handle = HANDLE;
  using Table = Kernel32;
  // What CreateFileW answers when it fails.
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(const Table& t, Handle h) { t.CloseHandle(h); }
};
using FileHandle = Unique<FileTraits>;

struct FindTraits {
  using Handle = HANDLE;
  using Table = Kernel32;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(const Table& t, Handle h) { t.FindClose(h); }
};
// A FindFirstFileW search.
using FindHandle = Unique<FindTraits>;

}  // namespace quillory::win32
