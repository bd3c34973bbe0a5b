/*
 * Builds once, and then shares, the table of ncrypt.dll functions; each entry reports a missing
 * function with ProcNotFoundStatus.
 */
#include "win32/ncrypt.h"

#include "win32/system_library.h"

namespace quillory::win32 {

const Ncrypt& RealNcrypt() {
  // Stays static because the table's entries keep a reference to it.
  static SystemLibrary dll(L"ncrypt.dll");
  static const Ncrypt table{
      .NCryptSetProperty = QUILLORY_LAZY(dll, NCryptSetProperty, ProcNotFoundStatus),
      .NCryptSignHash = QUILLORY_LAZY(dll, NCryptSignHash, ProcNotFoundStatus),
      .NCryptFreeObject = QUILLORY_LAZY(dll, NCryptFreeObject, ProcNotFoundStatus),
  };
  return table;
}

}  // namespace quillory::win32
