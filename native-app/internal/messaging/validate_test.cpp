#include "messaging/validate.h"

#include <gtest/gtest.h>

namespace quillory::messaging {
namespace {

constexpr char InvalidOrigin[] =
    "messaging: origin must be an https:// URL (or http://localhost / http://127.0.0.1 in "
    "development)";

TEST(ValidateOrigin, Table) {
  const struct {
    std::string origin;
    bool ok;
  } cases[] = {
      {"https://example.com", true},
      {"https://example.com:8443/path?q=1", true},
      {"HTTPS://Example.COM", true},
      {"https://host#frag", true},
      {"https://xn--ao-xka.example", true},
      {"https://192.0.2.7:8443", true},
      {"https://[2001:db8::1]", true},
      {"https://[2001:db8:0:0:0:0:0:1]:8443/x", true},
      {"https://[::ffff:192.0.2.7]", true},
      {"https://[::1]", true},
      {"https://" + std::string(249, 'a') + ".com", true},  // 253 characters
      // User information, and hosts that are neither DNS names nor IP addresses.
      {"https://bank.example@evil.example", false},
      {"https://user:pass@host", false},
      {"https://@host", false},
      {"https://" + std::string(250, 'a') + ".com", false},  // 254 characters
      {"https://bank example.com", false},
      {"https://{x}.example", false},
      {"https://under_score.example", false},
      {"https://a%2Eb.example", false},
      {"https://a\\b.example", false},
      {"https://\u00e7.example", false},
      {"https://[2001:db8::1::2]", false},
      {"https://[1:2:3:4:5:6:7:8:9]", false},
      {"https://[1:2:3:4:5:6:7]", false},
      {"https://[fe80::1%25eth0]", false},
      {"https://[example.com]", false},
      {"https://[]", false},
      {"https://[::1:]", false},
      {"http://localhost@evil.example", false},
      {"http://evil.example@localhost", false},
      {"http://localhost", true},
      {"http://localhost:3000/app", true},
      {"http://localhost:8080", true},
      {"http://127.0.0.1:8080/path?x", true},
      {"http://example.com", false},
      {"http://LOCALHOST", false},
      {"http://[::1]:8080", false},
      {"http://127.0.0.1.evil.com", false},
      {"chrome-extension://abcdef/", false},
      {"example.com", false},
      {"https:example.com", false},
      {"https://", false},
      {"ftp://localhost", false},
  };
  for (const auto& c : cases) {
    auto st = validateOrigin(c.origin);
    EXPECT_EQ(st.has_value(), c.ok) << c.origin;
    if (!c.ok && !st) {
      EXPECT_EQ(st.error().Text(), InvalidOrigin) << c.origin;
      EXPECT_TRUE(st.error().SameAs(errInvalidOrigin())) << c.origin;
    }
  }
}

TEST(ValidateOrigin, UnparsableOriginsWrapTheParserError) {
  for (const std::string origin :
       {"https://a\nb.com", "http://localhost:abc", "http://[::1", "://x"}) {
    auto st = validateOrigin(origin);
    ASSERT_FALSE(st) << origin;
    EXPECT_TRUE(st.error().Text().starts_with(std::string(InvalidOrigin) + ": "))
        << st.error().Text();
    EXPECT_TRUE(st.error().Is(errInvalidOrigin()));
    EXPECT_FALSE(st.error().SameAs(errInvalidOrigin()));
  }
}

Request Batch(std::size_t n) {
  Request r{.Type = "SIGN_BATCH", .Nonce = "n", .Origin = "https://a"};
  r.Items.assign(n, SignBatchItem{"aGk=", "SHA-256", ""});
  return r;
}

TEST(Validate, Table) {
  Request incomplete = Batch(2);
  incomplete.Items[1].HashAlgorithm.clear();
  const struct {
    Request req;
    std::string error;  // empty: valid
  } cases[] = {
      {{.Type = "VERSION", .Nonce = "v"}, ""},
      {{.Type = "VERSION"}, "messaging: request missing nonce"},
      {{.Type = "CERT", .Origin = "weird"}, "messaging: request missing nonce"},
      {{.Type = "cert", .Nonce = "n", .Origin = "https://a"},
       "messaging: unknown request type: \"cert\""},
      {{.Type = "PING", .Nonce = "n"}, "messaging: unknown request type: \"PING\""},
      {{.Nonce = "n"}, "messaging: unknown request type: \"\""},
      {{.Type = "CERT", .Nonce = "n"}, "messaging: request missing origin"},
      {{.Type = "CERT", .Nonce = "n", .Origin = "http://example.com"}, InvalidOrigin},
      {{.Type = "SIGN", .Nonce = "n", .Origin = "https://a"}, ""},
      {Batch(0), "messaging: batch must contain 1 to 20 documents"},
      {Batch(21), "messaging: batch must contain 1 to 20 documents"},
      {Batch(20), ""},
      {incomplete, "messaging: each batch item needs hash and hash_algorithm"},
      {{.Type = "VERSION", .Nonce = std::string(1024, '<')}, ""},
      {{.Type = "VERSION", .Nonce = std::string(1025, 'n')}, "messaging: nonce exceeds 1024 bytes"},
      {{.Type = "CERT", .Nonce = "n", .Origin = "https://a", .DuplicateMember = "origin"},
       "messaging: member \"origin\" appears more than once"},
      {{.Type = "VERSION", .Nonce = "n", .DuplicateMember = "items.hash"},
       "messaging: member \"items.hash\" appears more than once"},
      {{.Type = "SIGN_BATCH", .Nonce = "", .DuplicateMember = "nonce"},
       "messaging: request missing nonce"},
  };
  for (const auto& c : cases) {
    auto st = c.req.Validate();
    if (c.error.empty()) {
      EXPECT_TRUE(st) << EncodeRequest(c.req) << ": " << st.error().Text();
    } else {
      ASSERT_FALSE(st) << EncodeRequest(c.req);
      EXPECT_EQ(st.error().Text(), c.error);
    }
  }
  const Request ping{.Type = "PING", .Nonce = "n"};
  EXPECT_TRUE(ping.Validate().error().Is(errUnknownType()));
}

}  // namespace
}  // namespace quillory::messaging
