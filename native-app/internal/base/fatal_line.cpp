#include <cstdio>
#include <ctime>

#include "base/stdio.h"

namespace quillory::base {

std::string FatalLine(std::string_view message, const struct tm& t) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line = stamp;
  line += message;
  // One line: the message ends with exactly one line feed.
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

}  // namespace quillory::base
