#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace quillory::base {

// A short secret (a PIN) in memory of its own, wiped when it goes out of scope; never copied,
// so no stray copy outlives it. Holds at most Capacity bytes.
class Secret {
 public:
  static constexpr std::size_t Capacity = 256;

  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept : size(other.size) {
    std::memcpy(bytes.data(), other.bytes.data(), size);
    other.Wipe();
  }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      Wipe();
      size = other.size;
      std::memcpy(bytes.data(), other.bytes.data(), size);
      other.Wipe();
    }
    return *this;
  }
  ~Secret() { Wipe(); }

  // Appends as much of `part` as fits; false when some of it did not.
  bool Append(std::string_view part) {
    const std::size_t n = std::min(part.size(), Capacity - size);
    std::memcpy(bytes.data() + size, part.data(), n);
    size += n;
    return n == part.size();
  }
  // Drops one trailing line break, as a program that prints the secret adds.
  void TrimLineBreak() {
    if (size > 0 && bytes[size - 1] == '\n') bytes[--size] = 0;
  }
  unsigned char* Data() { return bytes.data(); }
  std::size_t Size() const { return size; }
  void Wipe() {
    explicit_bzero(bytes.data(), bytes.size());
    size = 0;
  }

 private:
  std::array<unsigned char, Capacity> bytes{};
  std::size_t size = 0;
};

}  // namespace quillory::base
