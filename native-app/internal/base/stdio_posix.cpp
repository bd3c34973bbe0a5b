#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/stdio.h"

namespace quillory::base {
namespace {

class FdReader final : public Reader {
 public:
  explicit FdReader(int fd) : fd(fd) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return Fail(ErrnoError("read", errno));
    }
  }

 private:
  int fd;
};

class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd(fd) {}
  Status Write(ByteView data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(ErrnoError("write", errno));
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

 private:
  int fd;
};

}  // namespace

Reader& StandardInput() {
  static FdReader reader(STDIN_FILENO);
  return reader;
}

Writer& StandardOutput() {
  static FdWriter writer(STDOUT_FILENO);
  return writer;
}

Writer& StandardError() {
  static FdWriter writer(STDERR_FILENO);
  return writer;
}

void Fatal(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  const std::string line = FatalLine(message, local);
  (void)StandardError().Write(AsBytes(line));
  ::_exit(1);
}

}  // namespace quillory::base
