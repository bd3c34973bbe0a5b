#pragma once

#include <optional>
#include <string>

namespace quillory::install {

// Sets (or with nothing, unsets) an environment variable for the life of the object, for tests;
// the old value comes back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string variable, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  static void Set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::string name;
  std::optional<std::string> saved;
};

}  // namespace quillory::install
