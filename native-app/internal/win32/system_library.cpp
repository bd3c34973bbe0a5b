#include "win32/system_library.h"

#include "base/utf8.h"

namespace quillory::win32 {

base::Result<FARPROC> SystemLibrary::Find(const char* export_name) {
  std::call_once(once_, [this] {
    module_ = LoadLibraryExW(name_, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module_ == nullptr) load_error_ = GetLastError();
  });
  const std::u16string wide(reinterpret_cast<const char16_t*>(name_));
  const std::string dll = base::FromUTF16(wide);
  if (module_ == nullptr) {
    return base::Fail(base::Error::New("win32: cannot load " + dll + ": Windows error " +
                                       std::to_string(load_error_)));
  }
  FARPROC proc = GetProcAddress(module_, export_name);
  if (proc == nullptr) {
    return base::Fail(
        base::Error::New("win32: " + dll + " has no function " + std::string(export_name)));
  }
  return proc;
}

}  // namespace quillory::win32
