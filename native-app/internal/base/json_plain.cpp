#include "base/json_plain.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillory::base {
namespace {

bool IsPlain(unsigned char c, bool htmlSafe) {
  if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  return !htmlSafe || (c != '<' && c != '>' && c != '&');
}

}  // namespace

std::size_t PlainJSONPrefix(std::string_view s, bool htmlSafe) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time (x86-64 always has SSE2). As signed bytes, both the control
  // characters and the bytes from 0x80 up are less than 0x20: one comparison finds them all.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i less = _mm_set1_epi8('<');
  const __m128i greater = _mm_set1_epi8('>');
  const __m128i ampersand = _mm_set1_epi8('&');
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(v, space),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (htmlSafe) {
      special = _mm_or_si128(special, _mm_or_si128(_mm_cmpeq_epi8(v, less),
                                                   _mm_or_si128(_mm_cmpeq_epi8(v, greater),
                                                                _mm_cmpeq_epi8(v, ampersand))));
    }
    if (const int mask = _mm_movemask_epi8(special); mask != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  while (i < s.size() && IsPlain(static_cast<unsigned char>(s[i]), htmlSafe)) ++i;
  return i;
}

}  // namespace quillory::base
