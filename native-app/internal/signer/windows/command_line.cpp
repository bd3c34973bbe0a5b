#include <windows.h>

#include "base/utf8.h"
#include "signer/parent_window.h"

// The C runtime's own splitting of the wide command line (msvcrt), as a wide main receives it.
// NOLINTNEXTLINE(readability-identifier-naming): the C runtime names it.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                              int* startupInfo);

namespace quillory::signer {

std::vector<std::string> commandLineArgs() {
  int argc = 0;
  wchar_t** argv = nullptr;
  wchar_t** env = nullptr;
  int startupInfo = 0;  // _startupinfo: the new-handler mode only
  std::vector<std::string> args;
  if (__wgetmainargs(&argc, &argv, &env, 0, &startupInfo) < 0 || argv == nullptr) return args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(base::FromUTF16(reinterpret_cast<const char16_t*>(argv[i])));
  }
  return args;
}

}  // namespace quillory::signer
