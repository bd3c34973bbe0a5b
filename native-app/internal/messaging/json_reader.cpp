#include "messaging/json_reader.h"

#include "base/bytes.h"
#include "base/json_plain.h"
#include "base/utf8.h"

namespace quillory::messaging {
namespace {

using Sax = nlohmann::json_sax<nlohmann::json>;

// Deeper values are rare in requests and go to the full parser, which has no such limit.
constexpr int MaxDepth = 32;
// What nlohmann's parser passes for the unknown number of elements of an object or array.
constexpr std::size_t UnknownSize = static_cast<std::size_t>(-1);

class Reader {
 public:
  Reader(std::string_view text, Sax& sax) : text(text), sax(sax) {}

  bool Document() {
    if (!Value(0)) return false;
    SkipSpace();
    return pos == text.size();
  }

 private:
  void SkipSpace() {
    while (pos < text.size()) {
      const char c = text[pos];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos;
    }
  }
  // Skips white space and takes `c` if it comes next.
  bool Take(char c) {
    SkipSpace();
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool Literal(std::string_view word) {
    if (text.substr(pos, word.size()) != word) return false;
    pos += word.size();
    return true;
  }

  bool Value(int depth) {
    SkipSpace();
    if (pos == text.size()) return false;
    switch (text[pos]) {
      case '{':
        ++pos;
        return depth < MaxDepth && Object(depth + 1);
      case '[':
        ++pos;
        return depth < MaxDepth && Array(depth + 1);
      case '"': {
        std::string s;
        return String(s) && sax.string(s);
      }
      case 't':
        return Literal("true") && sax.boolean(true);
      case 'f':
        return Literal("false") && sax.boolean(false);
      case 'n':
        return Literal("null") && sax.null();
      default:
        return false;  // a number, or not JSON
    }
  }

  bool Object(int depth) {
    if (!sax.start_object(UnknownSize)) return false;
    if (Take('}')) return sax.end_object();
    do {
      SkipSpace();
      std::string name;
      if (pos == text.size() || text[pos] != '"' || !String(name)) return false;
      if (!sax.key(name) || !Take(':') || !Value(depth)) return false;
    } while (Take(','));
    return Take('}') && sax.end_object();
  }

  bool Array(int depth) {
    if (!sax.start_array(UnknownSize)) return false;
    if (Take(']')) return sax.end_array();
    do {
      if (!Value(depth)) return false;
    } while (Take(','));
    return Take(']') && sax.end_array();
  }

  // A string from its opening quotation mark. Runs of plain characters and of valid UTF-8 are
  // appended whole; escapes are decoded one at a time.
  bool String(std::string& out) {
    std::size_t run = ++pos;  // start of the bytes not yet appended
    for (;;) {
      pos += base::PlainJSONPrefix(text.substr(pos), false);
      if (pos == text.size()) return false;
      const unsigned char c = static_cast<unsigned char>(text[pos]);
      if (c >= 0x80) {
        const base::DecodedRune d = base::DecodeRune(text, pos);
        if (!d.valid) return false;  // repaired by the caller's full parse
        pos += d.size;
        continue;
      }
      if (c < 0x20) return false;
      out.append(text.substr(run, pos - run));
      if (c == '"') {
        ++pos;
        return true;
      }
      if (!Escape(out)) return false;
      run = pos;
    }
  }

  // One escape, from its backslash.
  bool Escape(std::string& out) {
    if (++pos == text.size()) return false;
    const char c = text[pos++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    int unit = Hex4();
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    char32_t rune = static_cast<char32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate must be followed by an escaped low one.
      if (!Literal("\\u")) return false;
      const int low = Hex4();
      if (low < 0xDC00 || low > 0xDFFF) return false;
      rune = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
             (static_cast<char32_t>(low) - 0xDC00);
    }
    base::AppendUTF8(out, rune);
    return true;
  }

  // Four hexadecimal digits, or -1.
  int Hex4() {
    if (text.size() - pos < 4) return -1;
    const auto value = base::HexValue(text.substr(pos, 4));
    pos += 4;
    return value ? static_cast<int>(*value) : -1;
  }

  std::string_view text;
  Sax& sax;
  std::size_t pos = 0;
};

}  // namespace

bool ReadCommonJSON(std::string_view text, Sax& sax) { return Reader(text, sax).Document(); }

}  // namespace quillory::messaging
