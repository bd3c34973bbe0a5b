#pragma once

#include <openssl/x509.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace quillory::x509 {

// One attribute of a distinguished name.
struct NameAttribute {
  std::string oid;  // dotted decimal
  int tag = 0;      // ASN.1 universal tag of the value (12 UTF8String, 19 PrintableString, ...)
  bool isString = false;  // a character-string type whose text could be decoded
  std::string text;       // the decoded value as UTF-8, for string types
  base::Bytes der;        // the value's DER as it stands in the certificate
  bool operator==(const NameAttribute&) const = default;
};

// A distinguished name: its exact DER and its attributes in certificate order (the relative
// distinguished names flattened).
struct Name {
  base::Bytes raw;
  std::vector<NameAttribute> attributes;

  // The display form: well-known types in a fixed order (SERIALNUMBER, CN, OU, O, POSTALCODE,
  // STREET, L, ST, C) with RFC 2253 escapes, then every other attribute as OID=#hex, last first.
  std::string String() const;
};

// Reads a name parsed by OpenSSL.
base::Result<Name> NameFrom(const X509_NAME* name);

}  // namespace quillory::x509
