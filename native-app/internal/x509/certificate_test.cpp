/*
 * Exercises certificate parsing, RFC 3339 formatting and the issuer signature check on
 * certificates made during the run. Templates are adjusted field by field, turned into DER and
 * parsed back by Issue, and the accessors are compared with what went in. The signature cases form
 * a table: a row shapes a parent and a child, and its last column says whether the check passes or
 * what the error text must contain.
 */
#include "x509/certificate.h"

#include <gtest/gtest.h>

#include "x509/testing.h"

namespace quillory::x509 {
namespace {

using namespace std::chrono;
using testing::Issue;
using testing::Issuer;
using testing::NewKey;

TEST(Certificate, ReadsExtensionsValidityAndKey) {
  const auto root = testing::Root("Root");
  auto tmpl = testing::Leaf("Leaf");
  tmpl.keyUsage = DigitalSignature | ContentCommitment;
  tmpl.extKeyUsage = {"1.3.6.1.5.5.7.3.4", "1.3.6.1.5.5.7.3.2"};
  tmpl.basicConstraintsCA = false;
  // With three schemes in the list, the comparison below requires the ldap and https addresses to
  // come back beside the http one, in order and unfiltered.
  tmpl.caIssuerURLs = {"http://a.example/ca.cer", "ldap://b.example/ca", "https://c/x"};
  const auto key = NewKey(KeyType::Ed25519);
  const auto cert = Issue(tmpl, root, key.get());
  ASSERT_NE(cert, nullptr);

  EXPECT_EQ(cert->Version(), 3);
  EXPECT_EQ(FormatRFC3339(cert->NotBefore()), "2025-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(cert->NotAfter()), "2026-01-31T23:59:59Z");
  EXPECT_EQ(cert->KeyUsage(), DigitalSignature | ContentCommitment);
  EXPECT_EQ(cert->ExtKeyUsage(), tmpl.extKeyUsage);
  // Presence is asserted before the value: a CA flag of false still arrives as an extension,
  // unlike the bare certificate below, where Constraints() is empty.
  ASSERT_TRUE(cert->Constraints().has_value());
  EXPECT_FALSE(cert->Constraints()->ca);
  EXPECT_EQ(cert->CAIssuerURLs(), tmpl.caIssuerURLs);
  EXPECT_EQ(cert->PublicKeyType(), KeyType::Ed25519);
  EXPECT_EQ(cert->Issuer().raw, root.cert->Subject().raw);

  // Nothing present: no key usage, no constraints, no addresses.
  auto bare = testing::Leaf("Bare");
  const auto plain = Issue(bare, root, key.get());
  EXPECT_FALSE(plain->KeyUsage().has_value());
  EXPECT_FALSE(plain->Constraints().has_value());
  EXPECT_TRUE(plain->CAIssuerURLs().empty());
  EXPECT_EQ(root.cert->KeyUsage(), KeyCertSign | CRLSign);
  EXPECT_EQ(root.cert->PublicKeyType(), KeyType::ECDSA);
}

TEST(Certificate, ParseAllSplitsConcatenatedDER) {
  const auto root = testing::Root("Root");
  const auto mid = testing::Intermediate("Mid", root);
  base::Bytes both = mid.cert->DER();
  both.insert(both.end(), root.cert->DER().begin(), root.cert->DER().end());

  auto two = Certificate::ParseAll(both);
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0]->DER(), mid.cert->DER());
  EXPECT_EQ((*two)[1]->DER(), root.cert->DER());

  // Empty input is a valid list of no certificates, not an error.
  EXPECT_TRUE(Certificate::ParseAll({})->empty());
  // 0x30 opens a DER SEQUENCE but no length follows. One such trailing byte must fail the whole
  // call rather than return the two certificates before it.
  both.push_back(0x30);
  EXPECT_FALSE(Certificate::ParseAll(both).has_value());
  EXPECT_FALSE(Certificate::Parse(both).has_value());
}

TEST(Certificate, FormatRFC3339) {
  // Single-digit parts are padded: 1h + 2min + 3s becomes 01:02:03.
  EXPECT_EQ(FormatRFC3339(sys_days{1999y / December / 31} + 1h + 2min + 3s),
            "1999-12-31T01:02:03Z");
  EXPECT_EQ(FormatRFC3339(sys_days{2050y / July / 4}), "2050-07-04T00:00:00Z");
}

// One child checked against one candidate parent.
struct SignatureCase {
  const char* what;
  KeyType parentKey;
  // Runs before the parent is issued, so the change ends up in its signed certificate.
  std::function<void(CertificateTemplate&)> parent;  // adjusts the parent's template
  // Empty means SHA-256. This touches the child alone; the parent signs itself with its own
  // template's hash, which no row changes.
  std::string hash;                                  // the child's signature hash
  bool otherKey;      // the child is signed by another key under the parent's name
  const char* error;  // nullptr when the check passes
};

TEST(Certificate, CheckSignatureFrom) {
  const auto none = [](CertificateTemplate&) {};
  // A version 1 parent is issued without extensions, so that row passes with neither basic
  // constraints nor key usage, while a version 3 parent lacking basic constraints is refused.
  const SignatureCase cases[] = {
      {"ECDSA authority", KeyType::ECDSA, none, "", false, nullptr},
      {"ECDSA with SHA-384", KeyType::ECDSA, none, "SHA384", false, nullptr},
      {"ECDSA with SHA-512", KeyType::ECDSA, none, "SHA512", false, nullptr},
      {"RSA PKCS #1 v1.5", KeyType::RSA, none, "", false, nullptr},
      {"RSA-PSS", KeyType::RSAPSS, none, "", false, nullptr},
      {"Ed25519", KeyType::Ed25519, none, "", false, nullptr},
      {"version 1 authority without extensions", KeyType::ECDSA,
       [](CertificateTemplate& t) { t.version = 1; }, "", false, nullptr},
      {"RSA with SHA-1", KeyType::RSA, none, "SHA1", false, "signature algorithm"},
      {"RSA with MD5", KeyType::RSA, none, "MD5", false, "signature algorithm"},
      {"ECDSA with SHA-1", KeyType::ECDSA, none, "SHA1", false, "signature algorithm"},
      {"version 3 without basic constraints", KeyType::ECDSA,
       [](CertificateTemplate& t) { t.basicConstraintsCA.reset(); }, "", false,
       "not a certification authority"},
      {"CA flag not set", KeyType::ECDSA,
       [](CertificateTemplate& t) { t.basicConstraintsCA = false; }, "", false,
       "not a certification authority"},
      {"key usage without certSign", KeyType::ECDSA,
       [](CertificateTemplate& t) { t.keyUsage = DigitalSignature; }, "", false,
       "certificate signing"},
      {"right name, wrong key", KeyType::ECDSA, none, "", true, "does not verify"},
  };
  for (const auto& c : cases) {
    // The certificate starts out null because Issue reads just the template and key of its issuer;
    // that lets the parent sign itself two lines down.
    Issuer parent{testing::Authority("Parent"), NewKey(c.parentKey), nullptr};
    c.parent(parent.tmpl);
    parent.cert = Issue(parent.tmpl, parent, parent.key.get());
    ASSERT_NE(parent.cert, nullptr) << c.what;

    auto childTmpl = testing::Leaf("Child");
    childTmpl.signatureHash = c.hash;
    const auto childKey = NewKey(KeyType::ECDSA);
    CertificatePtr child;
    if (c.otherKey) {
      // Same template, hence the same issuer name in the child, but a fresh key: the names match
      // and the signature alone is wrong.
      Issuer impostor{parent.tmpl, NewKey(c.parentKey), nullptr};
      child = Issue(childTmpl, impostor, childKey.get());
    } else {
      child = Issue(childTmpl, parent, childKey.get());
    }
    ASSERT_NE(child, nullptr) << c.what;
    const auto st = child->CheckSignatureFrom(*parent.cert);
    if (c.error == nullptr) {
      // GoogleTest evaluates the streamed message only on failure, so st.error() is not touched
      // when the check passed.
      EXPECT_TRUE(st.has_value()) << c.what << ": " << st.error().Text();
    } else {
      // ASSERT rather than EXPECT, because the next line reads st.error(), which needs a failed
      // result.
      ASSERT_FALSE(st.has_value()) << c.what;
      EXPECT_NE(st.error().Text().find(c.error), std::string::npos) << st.error().Text();
    }
  }
}

}  // namespace
}  // namespace quillory::x509
