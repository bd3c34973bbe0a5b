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
  Unique(Handle handle, const Table& table) : handle_(handle), table_(&table) {}
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  Unique(Unique&& other) noexcept
      : handle_(std::exchange(other.handle_, Traits::Invalid())), table_(other.table_) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, Traits::Invalid());
      table_ = other.table_;
    }
    return *this;
  }
  ~Unique() { Reset(); }

  Handle Get() const { return handle_; }
  explicit operator bool() const { return handle_ != Traits::Invalid(); }

  // Closes the handle now, if there is one.
  void Reset() {
    if (handle_ != Traits::Invalid()) Traits::Close(*table_, handle_);
    handle_ = Traits::Invalid();
  }
  // Gives up ownership without closing.
  Handle Release() { return std::exchange(handle_, Traits::Invalid()); }

 private:
  Handle handle_ = Traits::Invalid();
  const Table* table_ = nullptr;
};

}  // namespace quillory::win32
