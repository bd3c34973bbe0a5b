// Certificate bundle parsing (the first PEM block, concatenated DER, PKCS#7 in BER or DER) over
// arbitrary bytes, as an issuer download reaches it: every certificate it returns has names that
// render as text, and its listing record is written as valid JSON holding what was rendered.
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/utf8.h"
#include "fuzz/fuzz_support.h"
#include "host.h"
#include "messaging/protocol.h"
#include "signer/certinfo.h"
#include "x509/bundle.h"

namespace quillory::fuzz {
namespace {

void Run(base::ByteView data) {
  const host::host h{};  // no chain builder: the record gets an empty chain
  for (const x509::CertificatePtr& cert : x509::ParseBundle(data)) {
    Require(cert != nullptr, "no empty entry");
    const std::string subject = cert->Subject().String();
    const std::string issuer = cert->Issuer().String();
    Require(base::IsValidUTF8(subject) && base::IsValidUTF8(issuer), "names render as UTF-8");

    const signer::Certificate listed{
        .ID = signer::FingerprintID(*cert), .Leaf = cert, .Kind = "A1", .KeyProvider = ""};
    const messaging::CertificateInfo info =
        host::toCertificateInfo(h, base::Context::Background(), listed);
    Require(info.ChainDER.empty(), "an empty chain stays empty");
    const std::string json = messaging::EncodeResponse({.Certificates = {info}});
    const auto doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    Require(!doc.is_discarded(), "the listing record is valid JSON");
    const auto& record = doc.at("certificates").at(0);
    Require(record.at("subject") == subject && record.at("issuer") == issuer,
            "the record holds the rendered names");
    auto der = base::Base64Decode(record.at("certificate_der").get<std::string>());
    Require(der.has_value() && *der == cert->DER(), "the record holds the certificate");
  }
}

}  // namespace
}  // namespace quillory::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillory::fuzz::Run({data, size});
  return 0;
}
