#pragma once

#include <string>
#include <string_view>

namespace quillory::base {

// Appends `s` as a JSON string: quotation mark, backslash and control characters escaped as JSON
// requires; "<", ">", "&", U+2028 and U+2029 as \u escapes, so the text is safe inside HTML;
// every byte that is not valid UTF-8 replaced by U+FFFD.
void AppendJSONString(std::string& out, std::string_view s);

// Writes one JSON object into `out`, without spaces: "{" at once, "}" when the writer goes, a
// comma between members. Member names are the caller's constants and are written as they are.
class JSONObjectWriter {
 public:
  explicit JSONObjectWriter(std::string& out) : out(out) { out += '{'; }
  ~JSONObjectWriter() { out += '}'; }
  JSONObjectWriter(const JSONObjectWriter&) = delete;
  JSONObjectWriter& operator=(const JSONObjectWriter&) = delete;

  void String(std::string_view name, std::string_view value) {
    AppendJSONString(Member(name), value);
  }
  // A value that is JSON already: a number, true, false or null.
  void Raw(std::string_view name, std::string_view json) { Member(name) += json; }
  void Bool(std::string_view name, bool value) { Raw(name, value ? "true" : "false"); }
  // A list, each element written by `writeOne(out, element)`.
  template <class Range, class WriteOne>
  void List(std::string_view name, const Range& values, WriteOne writeOne) {
    std::string& s = Member(name);
    s += '[';
    bool firstElement = true;
    for (const auto& v : values) {
      if (!firstElement) s += ',';
      firstElement = false;
      writeOne(s, v);
    }
    s += ']';
  }
  // Starts a member and returns the output for its value, such as a nested object's writer.
  std::string& Member(std::string_view name) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += name;
    out += "\":";
    return out;
  }

 private:
  std::string& out;
  bool first = true;
};

}  // namespace quillory::base
