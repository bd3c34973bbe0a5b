#include <windows.h>

#include <random>

#include "base/utf8.h"
#include "install/os.h"
#include "install/path.h"
#include "win32/kernel32.h"
#include "win32/system_error.h"

namespace quillory::install {
namespace {

std::wstring wide(std::string_view s) {
  const std::u16string w = base::ToUTF16(s);
  return std::wstring(w.begin(), w.end());
}

std::string narrow(const wchar_t* s, std::size_t n) {
  return base::FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

base::Error lastError() { return win32::SystemError(GetLastError()); }

bool isNotFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Deletes one file, clearing a read-only attribute first if need be; returns the Windows error
// code, 0 on success.
DWORD deleteFile(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return 0;
  const DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY) &&
        DeleteFileW(path.c_str())) {
      return 0;
    }
  }
  return code;
}

base::Status status(DWORD code) {
  if (code == 0) return {};
  return base::Fail(win32::SystemError(code));
}

// Removes the folder's contents and the folder; links to folders are removed, not entered.
base::Status removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW entry;
  const win32::FindHandle find(FindFirstFileW((dir + L"\\*").c_str(), &entry),
                               win32::RealKernel32());
  if (!find) {
    const DWORD code = GetLastError();
    if (!isNotFound(code) && code != ERROR_NO_MORE_FILES)
      return base::Fail(win32::SystemError(code));
  } else {
    base::Status first;
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = dir + L"\\" + name;
      const bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      base::Status done;
      if (folder && !link) {
        done = removeTree(child);
      } else if (folder) {
        if (!RemoveDirectoryW(child.c_str())) done = base::Fail(lastError());
      } else {
        done = status(deleteFile(child));
      }
      if (!done && first) first = done;
    } while (FindNextFileW(find.Get(), &entry));
    if (!first) return first;
  }
  if (!RemoveDirectoryW(dir.c_str())) {
    const DWORD code = GetLastError();
    if (!isNotFound(code)) return base::Fail(win32::SystemError(code));
  }
  return {};
}

}  // namespace

std::optional<std::string> LookupEnv(std::string_view name) {
  const std::wstring key = wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(key.c_str(), value.data(), value.size());
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) return narrow(value.data(), n);
    value.resize(n);  // n counts the terminating zero when the buffer was too small
  }
}

bool IsDir(const std::string& path) {
  const DWORD attrs = GetFileAttributesW(wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const std::string& path) {
  const DWORD attrs = GetFileAttributesW(wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

base::Status MakeDir(const std::string& path) {
  if (!CreateDirectoryW(wide(path).c_str(), nullptr)) return base::Fail(lastError());
  return {};
}

base::Result<base::Bytes> ReadWholeFile(const std::string& path) {
  const win32::FileHandle file(
      CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
      win32::RealKernel32());
  if (!file) return base::Fail(lastError());
  base::Bytes data;
  std::uint8_t chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.Get(), chunk, sizeof chunk, &got, nullptr)) return base::Fail(lastError());
    if (got == 0) break;
    data.insert(data.end(), chunk, chunk + got);
  }
  return data;
}

base::Status WriteWholeFile(const std::string& path, base::ByteView data, unsigned) {
  const win32::FileHandle file(CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                               win32::RealKernel32());
  if (!file) return base::Fail(lastError());
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t left = data.size() - done;
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD wrote = 0;
    if (!WriteFile(file.Get(), data.data() + done, chunk, &wrote, nullptr)) {
      return base::Fail(lastError());
    }
    done += wrote;
  }
  return {};
}

base::Status RemoveFile(const std::string& path) {
  const DWORD code = deleteFile(wide(path));
  return status(isNotFound(code) ? 0 : code);
}

base::Status RemoveAll(const std::string& path) {
  const std::wstring w = wide(path);
  const DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (isNotFound(code)) return {};
    return base::Fail(win32::SystemError(code));
  }
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return status(deleteFile(w));
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (!RemoveDirectoryW(w.c_str())) return base::Fail(lastError());
    return {};
  }
  return removeTree(w);
}

std::string TempDir() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return ".";
  return JoinPath({narrow(buffer, n)});  // without the trailing backslash
}

base::Result<std::string> MakeTempDir(const std::string& parent, std::string_view prefix) {
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    std::string dir = JoinPath({parent, std::string(prefix) + std::to_string(random())});
    if (CreateDirectoryW(wide(dir).c_str(), nullptr)) return dir;
    const DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS || attempt == 10000) {
      return base::Fail(win32::SystemError(code));
    }
  }
}

}  // namespace quillory::install
