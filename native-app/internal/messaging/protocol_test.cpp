#include "messaging/protocol.h"

#include <gtest/gtest.h>

namespace quillory::messaging {
namespace {

TEST(DecodeRequest, AcceptedPayloads) {
  const struct {
    std::string payload;
    Request want;
  } cases[] = {
      {R"({"type":"VERSION","nonce":"abc"})", {.Type = "VERSION", .Nonce = "abc"}},
      {R"({"TYPE":"CERT","Nonce":"n","extra":[1,2]})", {.Type = "CERT", .Nonce = "n"}},
      // Two members that fill one field are noted; the first value stays.
      {R"({"nonce":"a","nonce":"b"})", {.Nonce = "a", .DuplicateMember = "nonce"}},
      {R"({"nonce":"a","NONCE":null})", {.Nonce = "a", .DuplicateMember = "nonce"}},
      {R"({"origin":"https://a.example","Origin":"https://evil.example","ORIGIN":"x"})",
       {.Origin = "https://a.example", .DuplicateMember = "origin"}},
      {"{\"hash\":\"a\",\"cert_id\":\"c\",\"ha\xc5\xbfh\":\"b\",\"CERT_ID\":\"d\"}",
       {.CertID = "c", .Hash = "a", .DuplicateMember = "hash"}},
      {R"({"items":[{"hash":"a","hash_algorithm":"SHA-256"},{"hash":"b","Hash":"c"}]})",
       {.Items = {{"a", "SHA-256", ""}, {.Hash = "b"}}, .DuplicateMember = "items.hash"}},
      // Each object has its own members: these fill different fields.
      {R"({"hash":"a","items":[{"hash":"b"},{"hash":"c"}],"unknown":1,"Unknown":2})",
       {.Hash = "a", .Items = {{.Hash = "b"}, {.Hash = "c"}}}},
      {"null", {}},
      {" \n {\"nonce\":\"x\"} \t", {.Nonce = "x"}},
      // cert-id and certid are other names; Unicode folding: U+017F is "s", U+212A is "k".
      {R"({"cert-id":"a","certid":"b","Cert_ID":"c"})", {.CertID = "c"}},
      {"{\"\xc5\xbfign\":1,\"ha\xc5\xbfh\":\"h\"}", {.Hash = "h"}},
      {R"({"unknown":{"deep":[{"x":[null,true,1.5]}]},"origin":"https://a"})",
       {.Origin = "https://a"}},
      {R"({"type":"SIGN_BATCH","items":[{"HASH":"h1","hash_algorithm":"SHA-256","document_hint":"a.pdf","x":{}},null,{"hash":"h3"}]})",
       {.Type = "SIGN_BATCH", .Items = {{"h1", "SHA-256", "a.pdf"}, {}, {.Hash = "h3"}}}},
      {R"({"items":[{"hash":"a"}],"items":[{"hash":"b"}]})",
       {.Items = {{.Hash = "a"}, {.Hash = "b"}}, .DuplicateMember = "items"}},
      {R"({"items":[{"hash":"a"}],"items":null})",
       {.Items = {{.Hash = "a"}}, .DuplicateMember = "items"}},
      {R"({"items.hash":"x","nonce":"n"})", {.Nonce = "n"}},
      {"{\"nonce\":\"a\xff\"}", {.Nonce = "a\uFFFD"}},
      {R"({"document_hint":"\u003cb\u003e \ud83d\ude00"})", {.DocumentHint = "<b> \U0001F600"}},
  };
  for (const auto& c : cases) {
    auto got = DecodeRequest(c.payload);
    ASSERT_TRUE(got) << c.payload << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.payload;
  }
}

TEST(DecodeRequest, RefusedPayloads) {
  const std::string cases[] = {
      R"({"nonce":5})",
      R"([{"nonce":"a"}])",
      R"("text")",
      "12",
      "",
      "hello",
      R"({"nonce":"a"}{"nonce":"b"})",
      R"({"nonce":"a"} x)",
      R"({"items":{}})",
      R"({"items":"x"})",
      R"({"items":[1]})",
      R"({"items":[{"hash":true}]})",
      R"({"nonce":{}})",
      R"({"nonce":"a","nonce":5})",  // a repeated member still needs a value of the right kind
      R"({"origin":["x"]})",
      "{\"nonce\":\"a\"}\xff",  // an invalid byte outside a string stays a syntax error
      R"({"nonce":"a",})",
  };
  for (const auto& payload : cases) {
    auto got = DecodeRequest(payload);
    EXPECT_FALSE(got) << payload;
  }
}

TEST(EncodeResponse, MemberOrderAndOmission) {
  Response r{.Nonce = "", .API = "1.0", .Result = "ok"};
  EXPECT_EQ(EncodeResponse(r), R"({"nonce":"","api":"1.0","result":"ok"})");

  r.Certificates = {{.ID = "id",
                     .Subject = "CN=a",
                     .Issuer = "CN=b",
                     .NotBefore = "t0",
                     .NotAfter = "t1",
                     .Kind = "A1",
                     .CertificateDER = "AA==",
                     .ChainDER = {"AQ==", "Ag=="}},
                    {.ID = "id2", .Kind = "A3", .KeyProvider = "Card KSP"}};
  r.Signatures = {{.Result = "ok", .Signature = "c2ln"},
                  {.Result = "signing_failed", .ErrorMessage = "x<y"}};
  r.Signature = "c2ln";
  r.ErrorMessage = "a & b";
  EXPECT_EQ(
      EncodeResponse(r),
      R"({"nonce":"","api":"1.0","result":"ok","certificates":[)"
      R"({"id":"id","subject":"CN=a","issuer":"CN=b","not_before":"t0","not_after":"t1","kind":"A1","certificate_der":"AA==","chain_der":["AQ==","Ag=="]},)"
      R"({"id":"id2","subject":"","issuer":"","not_before":"","not_after":"","kind":"A3","key_provider":"Card KSP","certificate_der":""}],)"
      R"("signature":"c2ln","signatures":[{"result":"ok","signature":"c2ln"},{"result":"signing_failed","error_message":"x\u003cy"}],)"
      R"("error_message":"a \u0026 b"})");
}

TEST(EncodeRequest, RoundTripsThroughDecode) {
  const Request req{.Type = "SIGN_BATCH",
                    .Nonce = "n\"1",
                    .Origin = "https://x",
                    .Items = {{"aGk=", "SHA-256", "<doc>"}, {"aGk=", "SHA-256", ""}}};
  auto back = DecodeRequest(EncodeRequest(req));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, req);
}

}  // namespace
}  // namespace quillory::messaging
