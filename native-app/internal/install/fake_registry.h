#pragma once

#include <map>
#include <string>

#include "install/registry.h"

namespace quillory::install {

// An in-memory registry for tests. A call on a key whose path contains one of the fail* texts
// fails with ERROR_ACCESS_DENIED, whose error is the single value `denied`.
class FakeRegistry final : public Registry {
 public:
  static constexpr std::uint32_t AccessDenied = 5;

  std::map<std::string, std::string> keys;         // path -> default value
  std::map<std::string, std::string> machineKeys;  // the same in HKEY_LOCAL_MACHINE
  // Named values: "path\\name" -> value, in each hive.
  std::map<std::string, std::uint32_t> dwords, machineDWORDs;
  std::map<std::string, std::map<std::string, std::string>> strings, machineStrings;
  std::string failCreate, failSet, failDelete;
  const base::Error denied = base::Error::New("Access is denied.");

  std::uint32_t CreateKey(std::string_view path) override;
  std::uint32_t SetDefaultValue(std::string_view path, std::string_view value) override;
  std::uint32_t DeleteKey(std::string_view path) override;
  std::uint32_t ReadDefaultValue(std::string_view path, bool machine, std::string& value) override;
  std::uint32_t ReadDWORD(std::string_view path, std::string_view name, bool machine,
                          std::uint32_t& value) override;
  std::uint32_t ReadStringValues(std::string_view path, bool machine,
                                 std::map<std::string, std::string>& values) override;
  base::Error ErrorFor(std::uint32_t code) override;

 private:
  static bool matches(std::string_view path, const std::string& fail) {
    return !fail.empty() && path.find(fail) != std::string_view::npos;
  }
};

}  // namespace quillory::install
