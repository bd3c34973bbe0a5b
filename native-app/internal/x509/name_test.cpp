/*
 * Checks the display form of names, mainly on names that went through a real certificate.
 * Attributes are encoded by NameDER, issued under a test root, parsed back and rendered, so
 * NameFrom and Name::String are tested together. The long-value test builds a Name by hand
 * instead, because it concerns the length encoding alone.
 */
#include "x509/name.h"

#include <gtest/gtest.h>

#include "x509/testing.h"

namespace quillory::x509 {
namespace {

using testing::Attribute;

constexpr int Printable = V_ASN1_PRINTABLESTRING;
constexpr int IA5 = V_ASN1_IA5STRING;
constexpr int BMP = V_ASN1_BMPSTRING;

TEST(NameString, RendersCertificateNames) {
  const auto root = testing::Root("Root");
  const struct {
    const char* what;
    std::vector<Attribute> subject;
    std::string want;
  } cases[] = {
      {"grouped, fixed order, comma escaped",
       {{"C", "BR", Printable},
        {"O", "Example Org"},
        {"OU", "Unit A"},
        {"OU", "Unit B"},
        {"CN", "Doe, Jane"}},
       R"(CN=Doe\, Jane,OU=Unit A+OU=Unit B,O=Example Org,C=BR)"},
      {"all nine types",
       {{"C", "BR", Printable},
        {"ST", "SP"},
        {"L", "Sao Paulo"},
        {"street", "Rua A"},
        {"postalCode", "01000"},
        {"O", "Org"},
        {"OU", "Unit"},
        {"CN", "Name"},
        {"serialNumber", "123", Printable}},
       "SERIALNUMBER=123,CN=Name,OU=Unit,O=Org,POSTALCODE=01000,STREET=Rua A,L=Sao Paulo,ST=SP,"
       "C=BR"},
      {"special characters",
       {{"CN", R"(#a+b;c<d>e"f\g )"}, {"O", " lead"}, {"OU", "in#side"}},
       R"(CN=\#a\+b\;c\<d\>e\"f\\g\ ,OU=in#side,O=\ lead)"},
      {"last common name and serial number win",
       {{"CN", "first"}, {"serialNumber", "1"}, {"CN", "second"}, {"serialNumber", "2"}},
       "SERIALNUMBER=2,CN=second"},
      {"an empty last common name is left out",
       {{"CN", "first"}, {"CN", ""}, {"O", "Org"}},
       "O=Org"},
      {"other string types are decoded", {{"CN", "Zo\xc3\xab", BMP}}, "CN=Zo\xc3\xab"},
      {"unknown types re-encoded, last first",
       {{"CN", "n"},
        {"emailAddress", "a@b", IA5},
        {"1.2.3.4", "ab", BMP},
        {"1.2.3.5", "x*", Printable}},
       // "x*" is no PrintableString, "ab" is one whatever it arrived as.
       "CN=n,1.2.3.5=#0c02782a,1.2.3.4=#13026162,1.2.840.113549.1.9.1=#0c03614062"},
      {"empty name", {}, ""},
  };
  for (const auto& c : cases) {
    auto tmpl = testing::Leaf("");
    // nameDER overrides the template's other name fields, so the empty common name given to Leaf
    // has no effect.
    tmpl.nameDER = testing::NameDER(c.subject);
    // The root's key doubles as the subject's key; these checks look at names alone.
    const auto cert = testing::Issue(tmpl, root, root.key.get());
    ASSERT_NE(cert, nullptr) << c.what;
    EXPECT_EQ(cert->Subject().String(), c.want) << c.what;
    EXPECT_EQ(cert->Issuer().String(), "CN=Root") << c.what;
    // Rendering may re-encode values, but raw must keep the exact bytes that were issued.
    EXPECT_EQ(cert->Subject().raw, tmpl.nameDER) << c.what;
  }
}

TEST(NameString, LongUnknownValueGetsLongFormLength) {
  Name name;
  // der can stay empty because a string value is encoded again from its text.
  name.attributes.push_back(
      {.oid = "1.2.3", .tag = V_ASN1_UTF8STRING, .isString = true, .text = std::string(200, 'a')});
  // 13 is the PrintableString tag, chosen from the text although the attribute says UTF8String; 81
  // c8 is the long-form length of 200, and each "a" adds 61.
  std::string want = "1.2.3=#1381c8";
  for (int i = 0; i < 200; ++i) want += "61";
  EXPECT_EQ(name.String(), want);
}

}  // namespace
}  // namespace quillory::x509
