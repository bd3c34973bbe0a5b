#include "install/path.h"

#include <vector>

namespace quillory::install {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the volume at the start of a Windows path: "C:" or "\\server\share".
std::size_t volumeLength(std::string_view p, PathStyle style) {
  if (style != PathStyle::Windows) return 0;
  if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
  if (p.size() < 5 || !IsSeparator(p[0], style) || !IsSeparator(p[1], style) ||
      IsSeparator(p[2], style)) {
    return 0;
  }
  std::size_t i = 3;
  while (i < p.size() && !IsSeparator(p[i], style)) ++i;  // server
  if (i + 1 >= p.size() || IsSeparator(p[i + 1], style)) return 0;
  ++i;
  while (i < p.size() && !IsSeparator(p[i], style)) ++i;  // share
  return i;
}

std::string clean(std::string_view p, PathStyle style) {
  const char sep = style == PathStyle::Windows ? '\\' : '/';
  const std::size_t vol = volumeLength(p, style);
  std::string out(p.substr(0, vol));
  for (char& c : out) {
    if (IsSeparator(c, style)) c = sep;
  }
  std::string_view rest = p.substr(vol);
  const bool rooted = !rest.empty() && IsSeparator(rest[0], style);

  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < rest.size();) {
    if (IsSeparator(rest[i], style)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < rest.size() && !IsSeparator(rest[end], style)) ++end;
    const std::string_view part = rest.substr(i, end - i);
    i = end;
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(part);
  }

  if (rooted) out += sep;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  if (!rooted && parts.empty()) out += '.';
  return out;
}

}  // namespace

bool IsSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

std::string JoinPath(std::initializer_list<std::string_view> elements, PathStyle style) {
  const char sep = style == PathStyle::Windows ? '\\' : '/';
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += sep;
    joined += e;
  }
  if (joined.empty()) return joined;
  return clean(joined, style);
}

std::string BaseName(std::string_view path, PathStyle style) {
  path.remove_prefix(volumeLength(path, style));
  while (!path.empty() && IsSeparator(path.back(), style)) path.remove_suffix(1);
  std::size_t start = path.size();
  while (start > 0 && !IsSeparator(path[start - 1], style)) --start;
  path.remove_prefix(start);
  if (path.empty()) return ".";
  return std::string(path);
}

}  // namespace quillory::install
