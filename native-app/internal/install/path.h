#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quillory::install {

// Windows paths take "\" (and accept "/") as separator and may start with a drive ("C:") or a
// share ("\\server\share"); POSIX paths take "/".
enum class PathStyle { Windows, Posix };

#ifdef _WIN32
inline constexpr PathStyle NativeStyle = PathStyle::Windows;
#else
inline constexpr PathStyle NativeStyle = PathStyle::Posix;
#endif

// Joins the non-empty elements with one separator and cleans the result: repeated separators,
// "." and ".." elements collapsed, no trailing separator. All elements empty give "".
std::string JoinPath(std::initializer_list<std::string_view> elements,
                     PathStyle style = NativeStyle);

// The last element of a path, without trailing separators; "." for an empty path.
std::string BaseName(std::string_view path, PathStyle style = NativeStyle);

bool IsSeparator(char c, PathStyle style = NativeStyle);

}  // namespace quillory::install
