#include "win32/advapi32.h"

#include "win32/system_library.h"

namespace quillory::win32 {

const Advapi32& RealAdvapi32() {
  static SystemLibrary dll(L"advapi32.dll");
  static const Advapi32 table{
      .CryptCreateHash = QUILLORY_LAZY(dll, CryptCreateHash, BOOL{FALSE}),
      .CryptSetHashParam = QUILLORY_LAZY(dll, CryptSetHashParam, BOOL{FALSE}),
      .CryptSignHashW = QUILLORY_LAZY(dll, CryptSignHashW, BOOL{FALSE}),
      .CryptDestroyHash = QUILLORY_LAZY(dll, CryptDestroyHash, BOOL{FALSE}),
      .CryptSetProvParam = QUILLORY_LAZY(dll, CryptSetProvParam, BOOL{FALSE}),
      .CryptReleaseContext = QUILLORY_LAZY(dll, CryptReleaseContext, BOOL{FALSE}),
      .CryptGetProvParam = QUILLORY_LAZY(dll, CryptGetProvParam, BOOL{FALSE}),
      .CryptAcquireContextA = QUILLORY_LAZY(dll, CryptAcquireContextA, BOOL{FALSE}),
      .RegCreateKeyExW = QUILLORY_LAZY(dll, RegCreateKeyExW, LSTATUS{ERROR_PROC_NOT_FOUND}),
      .RegSetValueExW = QUILLORY_LAZY(dll, RegSetValueExW, LSTATUS{ERROR_PROC_NOT_FOUND}),
      .RegCloseKey = QUILLORY_LAZY(dll, RegCloseKey, LSTATUS{ERROR_PROC_NOT_FOUND}),
      .RegDeleteKeyW = QUILLORY_LAZY(dll, RegDeleteKeyW, LSTATUS{ERROR_PROC_NOT_FOUND}),
      .RegGetValueW = QUILLORY_LAZY(dll, RegGetValueW, LSTATUS{ERROR_PROC_NOT_FOUND}),
      .RegOpenKeyExW = QUILLORY_LAZY(dll, RegOpenKeyExW, LSTATUS{ERROR_PROC_NOT_FOUND}),
      .RegEnumValueW = QUILLORY_LAZY(dll, RegEnumValueW, LSTATUS{ERROR_PROC_NOT_FOUND}),
  };
  return table;
}

}  // namespace quillory::win32
