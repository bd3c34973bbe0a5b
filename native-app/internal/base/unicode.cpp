#include "base/unicode.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.h"

namespace quillory::base {
namespace {

struct LowerRange {
  char32_t lo, hi;
  std::int32_t delta;
  std::uint32_t stride;
};

constexpr LowerRange LowerRanges[] = {
#include "base/unicode_lower_table.inc"
};

// The code point that ends at `end` (exclusive), with its size; invalid bytes count as one.
DecodedRune LastRune(std::string_view s, std::size_t end) {
  // A UTF-8 sequence is at most four bytes: try the longest valid one that ends exactly here.
  for (std::size_t size = std::min<std::size_t>(4, end); size > 1; --size) {
    const DecodedRune r = DecodeRune(s, end - size);
    if (r.valid && r.size == size) return r;
  }
  return DecodeRune(s, end - 1);
}

}  // namespace

bool IsSpace(char32_t r) {
  if ((r >= 0x09 && r <= 0x0D) || (r >= 0x2000 && r <= 0x200A)) return true;
  constexpr char32_t Others[] = {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  return std::ranges::find(Others, r) != std::end(Others);
}

char32_t ToLower(char32_t r) {
  const auto* it = std::upper_bound(std::begin(LowerRanges), std::end(LowerRanges), r,
                                    [](char32_t v, const LowerRange& e) { return v < e.lo; });
  if (it == std::begin(LowerRanges)) return r;
  const LowerRange& e = *std::prev(it);
  if (r > e.hi || (r - e.lo) % e.stride != 0) return r;
  return static_cast<char32_t>(static_cast<std::int64_t>(r) + e.delta);
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const DecodedRune r = DecodeRune(s, begin);
    if (!r.valid || !IsSpace(r.rune)) break;
    begin += r.size;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const DecodedRune r = LastRune(s.substr(begin), end - begin);
    if (!r.valid || !IsSpace(r.rune)) break;
    end -= r.size;
  }
  return s.substr(begin, end - begin);
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const DecodedRune r = DecodeRune(s, i);
    if (r.valid) {
      AppendUTF8(out, ToLower(r.rune));
    } else {
      out.push_back(s[i]);
    }
    i += r.size;
  }
  return out;
}

}  // namespace quillory::base
