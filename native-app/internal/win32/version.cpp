/*
 * Builds the shared version.dll table once; a missing function answers a size of 0 or FALSE, so
 * callers see an ordinary failure.
 */
#include "win32/version.h"

#include "win32/system_library.h"

namespace quillory::win32 {

const Version& RealVersion() {
  static SystemLibrary dll(L"version.dll");
  static const Version table{
      .GetFileVersionInfoSizeW = QUILLORY_LAZY(dll, GetFileVersionInfoSizeW, DWORD{0}),
      .GetFileVersionInfoW = QUILLORY_LAZY(dll, GetFileVersionInfoW, BOOL{FALSE}),
      .VerQueryValueW = QUILLORY_LAZY(dll, VerQueryValueW, BOOL{FALSE}),
  };
  return table;
}

}  // namespace quillory::win32
