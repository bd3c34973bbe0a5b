#include "install/os.h"

#include "install/path.h"

namespace quillory::install {

base::Status MakeDirs(const std::string& path) {
  if (IsDir(path)) return {};
  // The parent: everything before the last element and its separators.
  std::size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  std::size_t cut = end;
  while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
  while (cut > 0 && IsSeparator(path[cut - 1])) --cut;
  if (cut > 0) {
    if (auto parent = MakeDirs(path.substr(0, cut)); !parent) return parent;
  }
  if (auto made = MakeDir(path); !made) {
    // Someone else may have made it meanwhile.
    if (!IsDir(path)) return made;
  }
  return {};
}

}  // namespace quillory::install
