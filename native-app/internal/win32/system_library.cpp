/*
 * Loads a system DLL on the first lookup and finds its exports, turning each failure into an error
 * that names the DLL.
 */
#include "win32/system_library.h"

#include "base/utf8.h"

namespace quillory::win32 {

base::Result<FARPROC> SystemLibrary::Find(const char* exportName) {
  // A failed load is not retried: its code is kept in loadError, so later lookups report the same
  // cause.
  std::call_once(once, [this] {
    module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) loadError = GetLastError();
  });
  const std::u16string wide(reinterpret_cast<const char16_t*>(name));
  const std::string dll = base::FromUTF16(wide);
  if (module == nullptr) {
    return base::Fail(base::Error::New("win32: cannot load " + dll + ": Windows error " +
                                       std::to_string(loadError)));
  }
  FARPROC proc = GetProcAddress(module, exportName);
  if (proc == nullptr) {
    return base::Fail(
        base::Error::New("win32: " + dll + " has no function " + std::string(exportName)));
  }
  return proc;
}

}  // namespace quillory::win32
