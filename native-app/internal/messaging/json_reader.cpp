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
  Reader(std::string_view text, Sax& sax) : text_(text), sax_(sax) {}

  bool Document() {
    if (!Value(0)) return false;
    SkipSpace();
    return pos_ == text_.size();
  }

 private:
  void SkipSpace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }
  // Skips white space and takes `c` if it comes next.
  bool Take(char c) {
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool Value(int depth) {
    SkipSpace();
    if (pos_ == text_.size()) return false;
    switch (text_[pos_]) {
      case '{':
        ++pos_;
        return depth < MaxDepth && Object(depth + 1);
      case '[':
        ++pos_;
        return depth < MaxDepth && Array(depth + 1);
      case '"': {
        std::string s;
        return String(s) && sax_.string(s);
      }
      case 't':
        return Literal("true") && sax_.boolean(true);
      case 'f':
        return Literal("false") && sax_.boolean(false);
      case 'n':
        return Literal("null") && sax_.null();
      default:
        return false;  // a number, or not JSON
    }
  }

  bool Object(int depth) {
    if (!sax_.start_object(UnknownSize)) return false;
    if (Take('}')) return sax_.end_object();
    do {
      SkipSpace();
      std::string name;
      if (pos_ == text_.size() || text_[pos_] != '"' || !String(name)) return false;
      if (!sax_.key(name) || !Take(':') || !Value(depth)) return false;
    } while (Take(','));
    return Take('}') && sax_.end_object();
  }

  bool Array(int depth) {
    if (!sax_.start_array(UnknownSize)) return false;
    if (Take(']')) return sax_.end_array();
    do {
      if (!Value(depth)) return false;
    } while (Take(','));
    return Take(']') && sax_.end_array();
  }

  // A string from its opening quotation mark. Runs of plain characters and of valid UTF-8 are
  // appended whole; escapes are decoded one at a time.
  bool String(std::string& out) {
    std::size_t run = ++pos_;  // start of the bytes not yet appended
    for (;;) {
      pos_ += base::PlainJSONPrefix(text_.substr(pos_), false);
      if (pos_ == text_.size()) return false;
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c >= 0x80) {
        const base::DecodedRune d = base::DecodeRune(text_, pos_);
        if (!d.valid) return false;  // repaired by the caller's full parse
        pos_ += d.size;
        continue;
      }
      if (c < 0x20) return false;
      out.append(text_.substr(run, pos_ - run));
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (!Escape(out)) return false;
      run = pos_;
    }
  }

  // One escape, from its backslash.
  bool Escape(std::string& out) {
    if (++pos_ == text_.size()) return false;
    const char c = text_[pos_++];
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
    if (text_.size() - pos_ < 4) return -1;
    const auto value = base::HexValue(text_.substr(pos_, 4));
    pos_ += 4;
    return value ? static_cast<int>(*value) : -1;
  }

  std::string_view text_;
  Sax& sax_;
  std::size_t pos_ = 0;
};

}  // namespace

bool ReadCommonJSON(std::string_view text, Sax& sax) { return Reader(text, sax).Document(); }

}  // namespace quillory::messaging
