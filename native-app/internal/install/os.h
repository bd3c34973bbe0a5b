#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

// Files, folders and environment variables, with paths in UTF-8 and errors that carry the
// system's own text.
namespace quillory::install {

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> LookupEnv(std::string_view name);

bool IsDir(const std::string& path);
// True for an existing file that is not a folder.
bool IsFile(const std::string& path);

// Creates one folder (mode 0755 where modes exist).
base::Status MakeDir(const std::string& path);

// Creates a folder and any missing parents (mode 0755 where modes exist). An existing folder is
// not an error.
base::Status MakeDirs(const std::string& path);

base::Result<base::Bytes> ReadWholeFile(const std::string& path);

// Creates or truncates the file and writes `data`. `mode` applies where modes exist and only to
// a new file; on Windows the file is a normal one, not read-only.
base::Status WriteWholeFile(const std::string& path, base::ByteView data, unsigned mode);

// Removes a file; one that does not exist is not an error.
base::Status RemoveFile(const std::string& path);

// Removes a folder and everything beneath it, without following links; one that does not exist
// is not an error.
base::Status RemoveAll(const std::string& path);

// The user's temporary folder as the system reports it.
std::string TempDir();

// Creates a new folder in `parent` whose name is `prefix` followed by a random suffix, and
// returns its path.
base::Result<std::string> MakeTempDir(const std::string& parent, std::string_view prefix);

}  // namespace quillory::install
