#include "install/fake_registry.h"

#include <algorithm>

namespace quillory::install {

std::uint32_t FakeRegistry::CreateKey(std::string_view path, Key& key) {
  if (matches(path, failCreate)) return kAccessDenied;
  keys.try_emplace(std::string(path));
  open_.emplace_back(path);
  key = open_.size();
  return 0;
}

std::uint32_t FakeRegistry::SetDefaultValue(Key key, std::string_view value) {
  const std::string& path = open_.at(key - 1);
  if (path.empty()) return 6;  // ERROR_INVALID_HANDLE
  if (matches(path, failSet)) return kAccessDenied;
  keys[path] = std::string(value);
  return 0;
}

std::uint32_t FakeRegistry::CloseKey(Key key) {
  std::string& path = open_.at(key - 1);
  if (path.empty()) return 6;
  path.clear();
  return 0;
}

std::uint32_t FakeRegistry::DeleteKey(std::string_view path) {
  if (matches(path, failDelete)) return kAccessDenied;
  return keys.erase(std::string(path)) == 1 ? 0 : kErrorFileNotFound;
}

base::Error FakeRegistry::ErrorFor(std::uint32_t code) {
  if (code == kAccessDenied) return denied;
  return base::Error::New("Windows error " + std::to_string(code));
}

int FakeRegistry::OpenKeys() const {
  return static_cast<int>(
      std::count_if(open_.begin(), open_.end(), [](const std::string& p) { return !p.empty(); }));
}

}  // namespace quillory::install
