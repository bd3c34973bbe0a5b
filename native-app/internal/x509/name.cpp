/*
 * Reads distinguished names out of OpenSSL and renders them as text. NameFrom copies the name's
 * DER and flattens its entries into attributes, decoding character strings to UTF-8. Name::String
 * then makes two passes over them: well-known types in table order with escaped text, then the
 * remaining types from last to first as hex of a freshly encoded value. The decoded text, not the
 * original DER, feeds that hex whenever a value is a string.
 */
#include "x509/name.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <array>
#include <string_view>

#include "x509/openssl.h"

namespace quillory::x509 {
namespace {

bool IsStringTag(int tag) {
  switch (tag) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_BMPSTRING:
      return true;
    default:
      return false;
  }
}

std::string ObjectText(const ASN1_OBJECT* obj) {
  char buffer[128];
  // The last argument, 1, forces dotted decimal even for identifiers OpenSSL has a name for. The
  // result is the full length without the terminator, even when the buffer was too small.
  const int n = OBJ_obj2txt(buffer, sizeof buffer, obj, 1);
  if (n <= 0) return "";
  if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, n);
  // One byte more than the text, since OBJ_obj2txt also writes a terminating NUL; the resize below
  // drops it.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  OBJ_obj2txt(big.data(), static_cast<int>(big.size()), obj, 1);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

// The characters of ASN.1 PrintableString.
bool IsPrintableStringChar(char c) {
  return ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9') ||
         std::string_view(" '()+,-./:=?").find(c) != std::string_view::npos;
}

// Lengths below 128 take one byte. Longer ones get a count byte and then the big-endian digits:
// 200 gives 81 c8, 300 gives 82 01 2c.
void AppendDERLength(base::Bytes& out, std::size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
    return;
  }
  std::array<std::uint8_t, sizeof(std::size_t)> digits{};
  std::size_t count = 0;
  // Collects the digits lowest first; the loop at the end writes them out in reverse.
  for (; n != 0; n >>= 8) digits[count++] = static_cast<std::uint8_t>(n & 0xFF);
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  while (count != 0) out.push_back(digits[--count]);
}

// A string value written back as PrintableString when every character allows it, otherwise as
// UTF8String; other values keep the encoding they arrived with.
base::Bytes Reencode(const NameAttribute& a) {
  if (!a.isString) return a.der;
  bool printable = true;
  // Bytes of a multi-byte UTF-8 character fall outside the set, so such text becomes UTF8String.
  // Empty text counts as printable.
  for (char c : a.text) printable = printable && IsPrintableStringChar(c);
  base::Bytes out{
      static_cast<std::uint8_t>(printable ? V_ASN1_PRINTABLESTRING : V_ASN1_UTF8STRING)};
  AppendDERLength(out, a.text.size());
  out.insert(out.end(), a.text.begin(), a.text.end());
  return out;
}

std::string Escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool special = std::string_view(",+\"\\<>;").find(c) != std::string_view::npos;
    // A value of one space is both first and last, yet gets a single backslash. Spaces inside a
    // value stay as they are.
    const bool edgeSpace = c == ' ' && (i == 0 || i + 1 == value.size());
    if (special || edgeSpace || (c == '#' && i == 0)) out += '\\';
    out += c;
  }
  return out;
}

struct WellKnownType {
  const char* oid;
  const char* label;
  bool single;  // only the last value counts, and an empty one is left out
};
// The order of the rows is the order of the output in Name::String.
constexpr WellKnownType WellKnownTypes[] = {
    {"2.5.4.5", "SERIALNUMBER", true}, {"2.5.4.3", "CN", true},
    {"2.5.4.11", "OU", false},         {"2.5.4.10", "O", false},
    {"2.5.4.17", "POSTALCODE", false}, {"2.5.4.9", "STREET", false},
    {"2.5.4.7", "L", false},           {"2.5.4.8", "ST", false},
    {"2.5.4.6", "C", false},
};

bool IsWellKnown(const std::string& oid) {
  for (const WellKnownType& w : WellKnownTypes) {
    if (oid == w.oid) return true;
  }
  return false;
}

}  // namespace

std::string Name::String() const {
  std::vector<std::string> elements;
  for (const WellKnownType& w : WellKnownTypes) {
    std::string element;
    for (const NameAttribute& a : attributes) {
      // A well-known type with a value that is no character string has no text to show.
      if (a.oid != w.oid || !a.isString) continue;
      const std::string part = std::string(w.label) + "=" + Escape(a.text);
      if (w.single) {
        // Assigns rather than appends, so a later value replaces an earlier one, and a later empty
        // value removes it: CN=first followed by an empty CN shows no CN.
        element = a.text.empty() ? "" : part;
      } else {
        // Repeated values stay in certificate order, joined by a plus sign: OU=Unit A+OU=Unit B.
        element += (element.empty() ? "" : "+") + part;
      }
    }
    if (!element.empty()) elements.push_back(std::move(element));
  }
  for (auto it = attributes.rbegin(); it != attributes.rend(); ++it) {
    // Skips by type alone, so a well-known attribute whose value is not a string is not shown as
    // hex either.
    if (IsWellKnown(it->oid)) continue;
    elements.push_back(it->oid + "=#" + base::HexLower(Reencode(*it)));
  }
  std::string out;
  for (const std::string& e : elements) out += (out.empty() ? "" : ",") + e;
  return out;
}

base::Result<Name> NameFrom(const X509_NAME* name) {
  Name out;
  const unsigned char* der = nullptr;
  std::size_t derLen = 0;
  // Yields a pointer into the name itself, which is why the bytes are copied and not freed.
  if (X509_NAME_get0_der(name, &der, &derLen) != 1) {
    return base::Fail(OpenSSLError("x509: cannot encode name"));
  }
  out.raw.assign(der, der + derLen);
  const int count = X509_NAME_entry_count(name);
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    NameAttribute a;
    a.oid = ObjectText(X509_NAME_ENTRY_get_object(entry));
    a.tag = ASN1_STRING_type(value);
    unsigned char* valueDER = nullptr;
    // With a null output pointer OpenSSL allocates the buffer, which is released once copied.
    const int n = i2d_ASN1_PRINTABLE(const_cast<ASN1_STRING*>(value), &valueDER);
    if (n < 0) return base::Fail(OpenSSLError("x509: cannot encode name attribute"));
    a.der.assign(valueDER, valueDER + n);
    OPENSSL_free(valueDER);
    if (IsStringTag(a.tag)) {
      unsigned char* utf8 = nullptr;
      const int len = ASN1_STRING_to_UTF8(&utf8, value);
      // When decoding fails, isString stays false and the attribute is treated as a non-string
      // value, rendered from its DER if its type is not well known.
      if (len >= 0) {
        a.isString = true;
        a.text.assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(len));
        OPENSSL_free(utf8);
      }
    }
    out.attributes.push_back(std::move(a));
  }
  return out;
}

}  // namespace quillory::x509
