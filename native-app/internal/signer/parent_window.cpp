#include "signer/parent_window.h"

#include <charconv>
#include <string_view>

namespace quillory::signer {

std::uintptr_t parentWindowFromArgs(std::span<const std::string> args) {
  constexpr std::string_view Prefix = "--parent-window=";
  for (const std::string& arg : args) {
    if (!arg.starts_with(Prefix)) continue;
    const std::string_view value = std::string_view(arg).substr(Prefix.size());
    // from_chars takes neither a sign nor a base prefix nor spaces; only whole digit strings
    // that fit in 64 bits count.
    if (value.empty() || value.front() < '0' || value.front() > '9') return 0;
    std::uint64_t handle = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), handle);
    if (ec != std::errc() || end != value.data() + value.size()) return 0;
    return static_cast<std::uintptr_t>(handle);
  }
  return 0;
}

}  // namespace quillory::signer
