#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quillory::install {

// The registry calls that the browser registration makes, all on keys beneath
// HKEY_CURRENT_USER, and the reads of the setup's check, in either hive. Each returns a Windows
// error code, 0 on success, and opens and closes the keys it needs itself. Windows implements it
// over advapi32 (SystemRegistry); tests use an in-memory fake.
class Registry {
 public:
  virtual ~Registry() = default;

  // RegCreateKeyExW: creates the key and any missing intermediate keys; an existing key is kept.
  virtual std::uint32_t CreateKey(std::string_view path) = 0;
  // RegSetValueExW on the key: its default value, of type REG_SZ.
  virtual std::uint32_t SetDefaultValue(std::string_view path, std::string_view value) = 0;
  // RegDeleteKeyW: deletes a key that has no subkeys.
  virtual std::uint32_t DeleteKey(std::string_view path) = 0;
  // RegGetValueW: the key's default value as text, from HKEY_CURRENT_USER or, with `machine`,
  // HKEY_LOCAL_MACHINE. Only reads.
  virtual std::uint32_t ReadDefaultValue(std::string_view path, bool machine,
                                         std::string& value) = 0;
  // RegGetValueW: a REG_DWORD value of the key. Only reads.
  virtual std::uint32_t ReadDWORD(std::string_view path, std::string_view name, bool machine,
                                  std::uint32_t& value) = 0;
  // RegEnumValueW: the key's named REG_SZ values, by name (values of other types are left out).
  // Only reads.
  virtual std::uint32_t ReadStringValues(std::string_view path, bool machine,
                                         std::map<std::string, std::string>& values) = 0;
  // The system's text for one of these codes.
  virtual base::Error ErrorFor(std::uint32_t code) = 0;
};

// ERROR_FILE_NOT_FOUND: the key does not exist.
inline constexpr std::uint32_t ErrorFileNotFound = 2;

#ifdef _WIN32
// The current user's registry, reached through advapi32.dll from the system folder.
Registry& SystemRegistry();
#endif

}  // namespace quillory::install
