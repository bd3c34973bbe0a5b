#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>

#include "base/error.h"

namespace quillory::win32 {

// A DLL loaded by name from the Windows system directory only (never from beside the program or
// the current folder), at the first lookup of one of its functions, and kept loaded for the life
// of the process. Shared by every function of that DLL's table.
class SystemLibrary {
 public:
  explicit SystemLibrary(const wchar_t* name) : name(name) {}
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // The exported function, or an error naming the DLL and the function.
  base::Result<FARPROC> Find(const char* exportName);

  template <class Fn>
  base::Result<Fn> Get(const char* exportName) {
    auto proc = Find(exportName);
    if (!proc) return base::Fail(proc.error());
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(*proc));
  }

 private:
  const wchar_t* name;
  std::once_flag once;
  HMODULE module = nullptr;
  DWORD loadError = 0;
};

// A call of `name` in `library`, looked up at the first call. A function that cannot be found
// fails the way Windows reports failures: the last error set to ERROR_PROC_NOT_FOUND and
// `failure` returned.
template <class R, class... A>
std::function<R(A...)> Lazy(SystemLibrary& library, const char* name, R (*)(A...), R failure) {
  struct Slot {
    std::once_flag once;
    R (*fn)(A...) = nullptr;
  };
  auto slot = std::make_shared<Slot>();
  return [slot, &library, name, failure](A... args) -> R {
    std::call_once(slot->once, [&] {
      if (auto fn = library.Get<R (*)(A...)>(name)) slot->fn = *fn;
    });
    if (slot->fn == nullptr) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return failure;
    }
    return slot->fn(args...);
  };
}

// The function's type comes from its declaration, unevaluated, so that the program imports
// nothing from the DLL.
#define QUILLORY_LAZY(library, function, failure) \
  ::quillory::win32::Lazy(library, #function, static_cast<decltype(&::function)>(nullptr), failure)

// ERROR_PROC_NOT_FOUND as an HRESULT, for the functions that answer with one.
inline constexpr LONG ProcNotFoundStatus = static_cast<LONG>(0x8007007FU);

}  // namespace quillory::win32
