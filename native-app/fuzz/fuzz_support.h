#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Helpers shared by the fuzz programs; nothing here is linked into the product.
namespace quillory::fuzz {

// Stops the run when a property does not hold: libFuzzer then saves the input that broke it.
inline void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property does not hold: %s\n", property);
  std::abort();
}

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Several texts from one input, separated by byte 0xFF. That byte never occurs in UTF-8, so
// seeds stay readable; the other invalid bytes still reach the UTF-8 repair.
inline std::vector<std::string> SplitFields(std::string_view input) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = input.find('\xFF', start);
    fields.emplace_back(input.substr(start, end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

}  // namespace quillory::fuzz
