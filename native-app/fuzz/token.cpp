// What the token signer reads from a token, over arbitrary token data: labels and flags, and
// certificate and key objects with any CKA_ID and CKA_VALUE. Listing never fails on a token's
// data; what it lists has the identifier of its certificate, a kind and a UTF-8 key provider; and
// signing with a listed certificate finds it again, whatever else the token holds.
#include "signer/pkcs11/token.h"

#include <optional>

#include "base/secret.h"
#include "base/utf8.h"
#include "fuzz/fuzz_support.h"
#include "pkcs11/fake.h"
#include "signer/pkcs11/signer.h"
#include "x509/certificate.h"

namespace quillory::fuzz {
namespace {

// Reads the input as: a flags byte, the label and the manufacturer (each a length byte and its
// bytes), then objects: a kind byte (even: certificate, odd: private key), a length byte and the
// CKA_ID, a two-byte length and the CKA_VALUE.
class reader {
 public:
  explicit reader(base::ByteView data) : data(data) {}
  bool Done() const { return pos >= data.size(); }
  std::uint8_t Byte() { return pos < data.size() ? data[pos++] : 0; }
  base::Bytes Take(std::size_t n) {
    n = std::min(n, data.size() - pos);
    base::Bytes out(data.begin() + pos, data.begin() + pos + n);
    pos += n;
    return out;
  }

 private:
  base::ByteView data;
  std::size_t pos = 0;
};

void Run(base::ByteView data) {
  reader in(data);
  pkcs11::FakeToken token;
  const std::uint8_t flags = in.Byte();
  token.tokenFlags = CKF_TOKEN_INITIALIZED | ((flags & 1) ? CKF_LOGIN_REQUIRED : 0) |
                     ((flags & 4) ? CKF_USER_PIN_COUNT_LOW : 0);
  token.slotFlags = CKF_TOKEN_PRESENT | ((flags & 2) ? CKF_HW_SLOT : 0);
  const base::Bytes label = in.Take(in.Byte());
  const base::Bytes maker = in.Take(in.Byte());
  token.label.assign(label.begin(), label.end());
  token.manufacturer.assign(maker.begin(), maker.end());
  while (!in.Done() && token.objects.size() < 16) {
    pkcs11::FakeObject o;
    o.objectClass = (in.Byte() & 1) ? CKO_PRIVATE_KEY : CKO_CERTIFICATE;
    o.id = in.Take(in.Byte());
    const std::size_t size = in.Byte() << 8;
    o.value = in.Take(size | in.Byte());
    token.objects.push_back(std::move(o));
  }
  pkcs11::FakeModule module;
  module.tokens = {token};

  signer::pkcs11::TokenSigner s(signer::pkcs11::Module{
      .load = [&module]() -> base::Result<const pkcs11::Functions*> { return &module.Table(); },
      .askPIN = [](const base::Context&,
                   const confirm::PINRequest& req) -> base::Result<std::optional<base::Secret>> {
        Require(base::IsValidUTF8(req.Token) && base::IsValidUTF8(req.Certificate),
                "the PIN prompt names the token and the certificate in UTF-8");
        base::Secret pin;
        pin.Append("1234");
        return std::optional<base::Secret>(std::move(pin));
      }});
  auto list = s.List(base::Context::Background());
  Require(list.has_value(), "a token's data never fails the listing");
  for (const signer::Certificate& c : *list) {
    Require(c.Leaf != nullptr && c.ID == signer::FingerprintID(*c.Leaf),
            "listed by its identifier");
    Require(c.Kind == "A1" || c.Kind == "A3", "a kind");
    Require(base::IsValidUTF8(c.KeyProvider), "the key provider is UTF-8");
  }
  Require(module.openSessions == 0, "the listing closes its sessions");
  if (!list->empty()) {
    const base::Bytes digest(32, 0x5A);
    auto signature = s.Sign(base::Context::Background(), list->front().ID, digest,
                            signer::HashAlgorithm::SHA256);
    Require(signature || !signature.error().Is(signer::ErrCertificateNotFound()),
            "a listed certificate is found again");
    Require(module.openSessions == 0, "the signing closes its session");
  }
}

}  // namespace
}  // namespace quillory::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillory::fuzz::Run({data, size});
  return 0;
}
