#pragma once

#include <windows.h>

#include <mutex>
#include <string>

#include "base/error.h"

namespace quillory::win32 {

// A DLL loaded by name from the Windows system directory only (never from beside the program or
// the current folder), at the first lookup of one of its functions, and kept loaded for the life
// of the process. Shared by every function table of that DLL.
class SystemLibrary {
 public:
  explicit SystemLibrary(const wchar_t* name) : name_(name) {}
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // The exported function, or an error naming the DLL and the function.
  base::Result<FARPROC> Find(const char* export_name);

  template <class Fn>
  base::Result<Fn> Get(const char* export_name) {
    auto proc = Find(export_name);
    if (!proc) return base::Fail(proc.error());
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(*proc));
  }

 private:
  const wchar_t* name_;
  std::once_flag once_;
  HMODULE module_ = nullptr;
  DWORD load_error_ = 0;
};

// The system DLLs the programs call, each loaded once.
SystemLibrary& Crypt32();
SystemLibrary& Advapi32();
SystemLibrary& Ncrypt();
SystemLibrary& User32();
SystemLibrary& WinHTTP();

}  // namespace quillory::win32
