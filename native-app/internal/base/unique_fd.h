#pragma once

#ifndef _WIN32

#include <unistd.h>

#include <utility>

namespace quillory::base {

// Sole owner of a POSIX file descriptor: closes it when it goes out of scope; moved, never
// copied. Negative means none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~UniqueFd() { Reset(); }

  int Get() const { return fd; }
  explicit operator bool() const { return fd >= 0; }

  // Closes now; the result of close(2), for callers to whom a failed close matters (a written
  // file whose last data may be lost), 0 when there was nothing to close.
  int Close() { return fd >= 0 ? ::close(std::exchange(fd, -1)) : 0; }
  void Reset() { Close(); }
  // Gives up ownership without closing.
  int Release() { return std::exchange(fd, -1); }

 private:
  int fd = -1;
};

}  // namespace quillory::base

#endif
