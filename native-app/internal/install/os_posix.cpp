#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/unique_fd.h"
#include "install/os.h"
#include "install/path.h"

namespace quillory::install {

std::optional<std::string> LookupEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

base::Status MakeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return base::Fail(base::ErrnoError("", errno));
  return {};
}

base::Result<base::Bytes> ReadWholeFile(const std::string& path) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::Fail(base::ErrnoError("", errno));
  base::Bytes data;
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::ErrnoError("", errno));
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  return data;
}

base::Status WriteWholeFile(const std::string& path, base::ByteView data, unsigned mode) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return base::Fail(base::ErrnoError("", errno));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd.Get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::ErrnoError("", errno));
    done += static_cast<std::size_t>(n);
  }
  // The last data may only fail to reach the disk here.
  if (fd.Close() != 0) return base::Fail(base::ErrnoError("", errno));
  return {};
}

base::Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return base::Fail(base::ErrnoError("", errno));
  return {};
}

base::Status RemoveAll(const std::string& path) {
  // remove_all does not follow symbolic links and treats a missing path as removed.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return base::Fail(base::ErrnoError("", ec.value()));
  return {};
}

std::string TempDir() {
  auto dir = LookupEnv("TMPDIR");
  if (!dir || dir->empty()) return "/tmp";
  return *dir;
}

base::Result<std::string> MakeTempDir(const std::string& parent, std::string_view prefix) {
  std::string pattern = JoinPath({parent, std::string(prefix) + "XXXXXX"});
  if (::mkdtemp(pattern.data()) == nullptr) return base::Fail(base::ErrnoError("", errno));
  return pattern;
}

}  // namespace quillory::install
