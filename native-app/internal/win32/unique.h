#pragma once

#include <utility>

namespace quillory::win32 {

// Sole owner of a Windows handle: closes it through the function table it came from (the real
// one, or a test's fake) when it goes out of scope, and can be moved but not copied. `Traits`
// names the handle type, its table, the value that means "no handle" and how to close one.
template <class Traits>
class Unique {
 public:
  using Handle = typename Traits::Handle;
  using Table = typename Traits::Table;

  Unique() = default;
  Unique(Handle handle, const Table& table) : handle(handle), table(&table) {}
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  Unique(Unique&& other) noexcept
      : handle(std::exchange(other.handle, Traits::Invalid())), table(other.table) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) {
      Reset();
      handle = std::exchange(other.handle, Traits::Invalid());
      table = other.table;
    }
    return *this;
  }
  ~Unique() { Reset(); }

  Handle Get() const { return handle; }
  explicit operator bool() const { return handle != Traits::Invalid(); }

  // Closes the handle now, if there is one.
  void Reset() {
    if (handle != Traits::Invalid()) Traits::Close(*table, handle);
    handle = Traits::Invalid();
  }
  // Gives up ownership without closing.
  Handle Release() { return std::exchange(handle, Traits::Invalid()); }

 private:
  Handle handle = Traits::Invalid();
  const Table* table = nullptr;
};

}  // namespace quillory::win32
