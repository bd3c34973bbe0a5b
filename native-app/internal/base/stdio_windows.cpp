#include <windows.h>

#include <ctime>

#include "base/stdio.h"

namespace quillory::base {
namespace {

Error LastError(const char* op) {
  return Error::New(std::string(op) + ": Windows error " + std::to_string(GetLastError()));
}

// ReadFile and WriteFile on the standard handles: the C runtime's text mode would turn 0x0A into
// 0x0D 0x0A and stop reading at 0x1A.
class HandleReader final : public Reader {
 public:
  explicit HandleReader(DWORD which) : which(which) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    DWORD got = 0;
    const DWORD want = buffer.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(buffer.size());
    if (!ReadFile(GetStdHandle(which), buffer.data(), want, &got, nullptr)) {
      const DWORD code = GetLastError();
      // The writer closed its end of the pipe: that is the end of the stream.
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
      return Fail(LastError("read"));
    }
    return static_cast<std::size_t>(got);
  }

 private:
  DWORD which;
};

class HandleWriter final : public Writer {
 public:
  explicit HandleWriter(DWORD which) : which(which) {}
  Status Write(ByteView data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      const std::size_t left = data.size() - done;
      const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
      DWORD wrote = 0;
      if (!WriteFile(GetStdHandle(which), data.data() + done, chunk, &wrote, nullptr)) {
        return Fail(LastError("write"));
      }
      if (wrote == 0) return Fail(Error::New("write: short write"));
      done += wrote;
    }
    return {};
  }

 private:
  DWORD which;
};

}  // namespace

Reader& StandardInput() {
  static HandleReader reader(STD_INPUT_HANDLE);
  return reader;
}

Writer& StandardOutput() {
  static HandleWriter writer(STD_OUTPUT_HANDLE);
  return writer;
}

Writer& StandardError() {
  static HandleWriter writer(STD_ERROR_HANDLE);
  return writer;
}

void Fatal(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_s(&local, &now);
  const std::string line = FatalLine(message, local);
  (void)StandardError().Write(AsBytes(line));
  ExitProcess(1);
}

}  // namespace quillory::base
