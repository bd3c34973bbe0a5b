#include "install/scoped_env.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include "base/utf8.h"
#endif

#include "install/os.h"

namespace quillory::install {

void ScopedEnv::Set(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // The process environment that LookupEnv reads, in UTF-16.
  const std::u16string n = base::ToUTF16(name);
  const std::u16string v = value ? base::ToUTF16(*value) : u"";
  SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(n.c_str()),
                          value ? reinterpret_cast<const wchar_t*>(v.c_str()) : nullptr);
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

ScopedEnv::ScopedEnv(std::string variable, const std::optional<std::string>& value)
    : name(std::move(variable)), saved(LookupEnv(name)) {
  Set(name, value);
}

ScopedEnv::~ScopedEnv() { Set(name, saved); }

}  // namespace quillory::install
