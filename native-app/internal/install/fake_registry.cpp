#include "install/fake_registry.h"

namespace quillory::install {

std::uint32_t FakeRegistry::CreateKey(std::string_view path) {
  if (matches(path, failCreate)) return AccessDenied;
  keys.try_emplace(std::string(path));
  return 0;
}

std::uint32_t FakeRegistry::SetDefaultValue(std::string_view path, std::string_view value) {
  if (matches(path, failCreate) || matches(path, failSet)) return AccessDenied;
  keys[std::string(path)] = std::string(value);
  return 0;
}

std::uint32_t FakeRegistry::DeleteKey(std::string_view path) {
  if (matches(path, failDelete)) return AccessDenied;
  return keys.erase(std::string(path)) == 1 ? 0 : ErrorFileNotFound;
}

std::uint32_t FakeRegistry::ReadDefaultValue(std::string_view path, bool machine,
                                             std::string& value) {
  const auto& hive = machine ? machineKeys : keys;
  auto it = hive.find(std::string(path));
  if (it == hive.end()) return ErrorFileNotFound;
  value = it->second;
  return 0;
}

std::uint32_t FakeRegistry::ReadDWORD(std::string_view path, std::string_view name, bool machine,
                                      std::uint32_t& value) {
  const auto& hive = machine ? machineDWORDs : dwords;
  auto it = hive.find(std::string(path) + "\\" + std::string(name));
  if (it == hive.end()) return ErrorFileNotFound;
  value = it->second;
  return 0;
}

std::uint32_t FakeRegistry::ReadStringValues(std::string_view path, bool machine,
                                             std::map<std::string, std::string>& values) {
  const auto& hive = machine ? machineStrings : strings;
  auto it = hive.find(std::string(path));
  if (it == hive.end()) return ErrorFileNotFound;
  values = it->second;
  return 0;
}

base::Error FakeRegistry::ErrorFor(std::uint32_t code) {
  if (code == AccessDenied) return denied;
  return base::Error::New("Windows error " + std::to_string(code));
}

}  // namespace quillory::install
