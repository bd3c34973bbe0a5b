#include <windows.h>

#include "base/utf8.h"
#include "install/registry.h"
#include "win32/advapi32.h"
#include "win32/system_error.h"

namespace quillory::install {
namespace {

static_assert(ErrorFileNotFound == ERROR_FILE_NOT_FOUND);

std::u16string wide(std::string_view s) { return base::ToUTF16(s); }

class systemRegistry final : public Registry {
 public:
  explicit systemRegistry(const win32::Advapi32& api) : api(api) {}

  std::uint32_t CreateKey(std::string_view path) override {
    win32::RegKey key;
    return open(path, key);
  }

  std::uint32_t SetDefaultValue(std::string_view path, std::string_view value) override {
    win32::RegKey key;
    if (const std::uint32_t code = open(path, key); code != 0) return code;
    const std::u16string data = wide(value);
    // REG_SZ data is counted in bytes, with the terminating zero character.
    const DWORD size = static_cast<DWORD>((data.size() + 1) * sizeof(char16_t));
    return static_cast<std::uint32_t>(api.RegSetValueExW(
        key.Get(), L"", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), size));
  }

  std::uint32_t DeleteKey(std::string_view path) override {
    const std::u16string name = wide(path);
    return static_cast<std::uint32_t>(
        api.RegDeleteKeyW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(name.c_str())));
  }

  std::uint32_t ReadDefaultValue(std::string_view path, bool machine, std::string& value) override {
    const std::u16string name = wide(path);
    const HKEY hive = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const auto* key = reinterpret_cast<const wchar_t*>(name.c_str());
    DWORD size = 0;
    LSTATUS rc = api.RegGetValueW(hive, key, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size);
    if (rc != ERROR_SUCCESS) return static_cast<std::uint32_t>(rc);
    std::u16string data(size / sizeof(char16_t) + 1, u'\0');
    size = static_cast<DWORD>(data.size() * sizeof(char16_t));
    rc = api.RegGetValueW(hive, key, nullptr, RRF_RT_REG_SZ, nullptr, data.data(), &size);
    if (rc != ERROR_SUCCESS) return static_cast<std::uint32_t>(rc);
    // The size counts the terminating zero that RegGetValueW guarantees.
    data.resize(size / sizeof(char16_t));
    while (!data.empty() && data.back() == u'\0') data.pop_back();
    value = base::FromUTF16(data);
    return 0;
  }

  std::uint32_t ReadDWORD(std::string_view path, std::string_view name, bool machine,
                          std::uint32_t& value) override {
    const std::u16string key = wide(path), valueName = wide(name);
    DWORD data = 0, size = sizeof data;
    const LSTATUS rc = api.RegGetValueW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                                        reinterpret_cast<const wchar_t*>(key.c_str()),
                                        reinterpret_cast<const wchar_t*>(valueName.c_str()),
                                        RRF_RT_REG_DWORD, nullptr, &data, &size);
    if (rc == ERROR_SUCCESS) value = data;
    return static_cast<std::uint32_t>(rc);
  }

  std::uint32_t ReadStringValues(std::string_view path, bool machine,
                                 std::map<std::string, std::string>& values) override {
    const std::u16string name = wide(path);
    HKEY opened = nullptr;
    const LSTATUS rc = api.RegOpenKeyExW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                                         reinterpret_cast<const wchar_t*>(name.c_str()), 0,
                                         KEY_QUERY_VALUE, &opened);
    if (rc != ERROR_SUCCESS) return static_cast<std::uint32_t>(rc);
    const win32::RegKey key(opened, api);
    // Value names are at most 16383 characters; policy values here are short, and a longer
    // one is left out.
    std::u16string valueName(16384, u'\0');
    std::u16string data(4096, u'\0');
    for (DWORD i = 0;; ++i) {
      DWORD nameLength = static_cast<DWORD>(valueName.size());
      DWORD type = 0;
      DWORD size = static_cast<DWORD>(data.size() * sizeof(char16_t));
      const LSTATUS got =
          api.RegEnumValueW(key.Get(), i, reinterpret_cast<wchar_t*>(valueName.data()), &nameLength,
                            nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
      if (got == ERROR_NO_MORE_ITEMS) break;
      if (got == ERROR_MORE_DATA) continue;
      if (got != ERROR_SUCCESS) return static_cast<std::uint32_t>(got);
      if (type != REG_SZ) continue;
      std::u16string text(data.data(), size / sizeof(char16_t));
      while (!text.empty() && text.back() == u'\0') text.pop_back();
      values[base::FromUTF16(std::u16string_view(valueName.data(), nameLength))] =
          base::FromUTF16(text);
    }
    return 0;
  }

  base::Error ErrorFor(std::uint32_t code) override { return win32::SystemError(code); }

 private:
  // Creates or opens the key for setting values.
  std::uint32_t open(std::string_view path, win32::RegKey& key) {
    const std::u16string name = wide(path);
    HKEY opened = nullptr;
    const LSTATUS rc = api.RegCreateKeyExW(
        HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(name.c_str()), 0, nullptr,
        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &opened, nullptr);
    if (rc == ERROR_SUCCESS) key = win32::RegKey(opened, api);
    return static_cast<std::uint32_t>(rc);
  }

  const win32::Advapi32& api;
};

}  // namespace

Registry& SystemRegistry() {
  static systemRegistry registry(win32::RealAdvapi32());
  return registry;
}

}  // namespace quillory::install
