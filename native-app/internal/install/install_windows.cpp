#include <windows.h>

#include "base/utf8.h"
#include "install/registry.h"
#include "win32/system_error.h"
#include "win32/system_library.h"

namespace quillory::install {
namespace {

static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND);

template <class Fn>
Fn* advapi32Function(const char* name) {
  auto fn = win32::Advapi32().Get<Fn*>(name);
  return fn ? *fn : nullptr;
}

// The registry functions of advapi32.dll; the DLL is loaded and they are looked up at the first
// registry call.
struct registryFunctions {
  decltype(::RegCreateKeyExW)* RegCreateKeyExW;
  decltype(::RegSetValueExW)* RegSetValueExW;
  decltype(::RegCloseKey)* RegCloseKey;
  decltype(::RegDeleteKeyW)* RegDeleteKeyW;
};

const registryFunctions& advapi32Registry() {
  static const registryFunctions table{
      advapi32Function<decltype(::RegCreateKeyExW)>("RegCreateKeyExW"),
      advapi32Function<decltype(::RegSetValueExW)>("RegSetValueExW"),
      advapi32Function<decltype(::RegCloseKey)>("RegCloseKey"),
      advapi32Function<decltype(::RegDeleteKeyW)>("RegDeleteKeyW"),
  };
  return table;
}

std::u16string wide(std::string_view s) { return base::ToUTF16(s); }

class systemRegistry final : public Registry {
 public:
  using tableFunc = const registryFunctions& (*)();
  explicit systemRegistry(tableFunc table) : table_(table) {}

  std::uint32_t CreateKey(std::string_view path, Key& key) override {
    const registryFunctions& fns = table_();
    if (fns.RegCreateKeyExW == nullptr) return ERROR_PROC_NOT_FOUND;
    const std::u16string name = wide(path);
    HKEY opened = nullptr;
    const LSTATUS rc = fns.RegCreateKeyExW(
        HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(name.c_str()), 0, nullptr,
        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &opened, nullptr);
    if (rc == ERROR_SUCCESS) key = reinterpret_cast<Key>(opened);
    return static_cast<std::uint32_t>(rc);
  }

  std::uint32_t SetDefaultValue(Key key, std::string_view value) override {
    const registryFunctions& fns = table_();
    if (fns.RegSetValueExW == nullptr) return ERROR_PROC_NOT_FOUND;
    const std::u16string data = wide(value);
    // REG_SZ data is counted in bytes, with the terminating zero character.
    const DWORD size = static_cast<DWORD>((data.size() + 1) * sizeof(char16_t));
    return static_cast<std::uint32_t>(
        fns.RegSetValueExW(reinterpret_cast<HKEY>(key), L"", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(data.c_str()), size));
  }

  std::uint32_t CloseKey(Key key) override {
    const registryFunctions& fns = table_();
    if (fns.RegCloseKey == nullptr) return ERROR_PROC_NOT_FOUND;
    return static_cast<std::uint32_t>(fns.RegCloseKey(reinterpret_cast<HKEY>(key)));
  }

  std::uint32_t DeleteKey(std::string_view path) override {
    const registryFunctions& fns = table_();
    if (fns.RegDeleteKeyW == nullptr) return ERROR_PROC_NOT_FOUND;
    const std::u16string name = wide(path);
    return static_cast<std::uint32_t>(
        fns.RegDeleteKeyW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(name.c_str())));
  }

  base::Error ErrorFor(std::uint32_t code) override { return win32::SystemError(code); }

 private:
  tableFunc table_;
};

}  // namespace

Registry& SystemRegistry() {
  static systemRegistry registry(&advapi32Registry);
  return registry;
}

}  // namespace quillory::install
