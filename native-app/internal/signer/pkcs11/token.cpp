#include "signer/pkcs11/token.h"

#include <algorithm>

#include "pkcs11/errors.h"
#include "pkcs11/session.h"

namespace quillory::signer::pkcs11 {

using quillory::pkcs11::Functions;

namespace {

// The CKA_IDs of the private keys the session sees.
std::vector<base::Bytes> privateKeyIDs(const Functions& fns, CK_SESSION_HANDLE session) {
  CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
  auto keys = quillory::pkcs11::FindObjects(fns, session, {{CKA_CLASS, &keyClass, sizeof keyClass}},
                                            quillory::pkcs11::maxObjects);
  std::vector<base::Bytes> ids;
  if (!keys) return ids;
  for (CK_OBJECT_HANDLE key : *keys) {
    auto id = quillory::pkcs11::ReadAttribute(fns, session, key, CKA_ID, maxKeyIDSize);
    if (id) ids.push_back(std::move(*id));
  }
  return ids;
}

base::Status readCertificates(const Functions& fns, Token& token) {
  auto session = quillory::pkcs11::OpenSession(fns, token.slot);
  if (!session) return base::Fail(session.error());
  CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE certType = CKC_X_509;
  auto objects = quillory::pkcs11::FindObjects(fns, session->Get(),
                                               {{CKA_CLASS, &certClass, sizeof certClass},
                                                {CKA_CERTIFICATE_TYPE, &certType, sizeof certType}},
                                               quillory::pkcs11::maxObjects);
  if (!objects) return base::Fail(objects.error());

  const bool hidesKeys = (token.tokenFlags & CKF_LOGIN_REQUIRED) != 0;
  const std::vector<base::Bytes> keyIDs =
      hidesKeys ? std::vector<base::Bytes>{} : privateKeyIDs(fns, session->Get());
  for (CK_OBJECT_HANDLE object : *objects) {
    auto der =
        quillory::pkcs11::ReadAttribute(fns, session->Get(), object, CKA_VALUE, maxCertificateSize);
    if (!der) continue;  // an object that cannot be read is not listed, like one that won't parse
    TokenCertificate c;
    c.der = std::move(*der);
    c.keyID = quillory::pkcs11::ReadAttribute(fns, session->Get(), object, CKA_ID, maxKeyIDSize)
                  .value_or(base::Bytes{});
    auto parsed = x509::Certificate::Parse(c.der);
    if (parsed) {
      c.cert = *parsed;
      const bool keyPresent = hidesKeys || std::ranges::find(keyIDs, c.keyID) != keyIDs.end();
      c.verdict = SigningFitness(**parsed, keyPresent);
    }
    token.certificates.push_back(std::move(c));
  }
  return {};
}

}  // namespace

base::Result<std::vector<Token>> examineTokens(const Functions& fns) {
  auto slots = quillory::pkcs11::TokenSlots(fns);
  if (!slots) return base::Fail(slots.error());
  std::vector<Token> tokens;
  for (CK_SLOT_ID slot : *slots) {
    Token t;
    t.slot = slot;
    CK_SLOT_INFO slotInfo{};
    CK_TOKEN_INFO info{};
    // A token taken out since the slot list was read says so here: it is left out.
    if (CK_RV rv = fns.GetSlotInfo(slot, &slotInfo); rv != CKR_OK) continue;
    if (CK_RV rv = fns.GetTokenInfo(slot, &info); rv != CKR_OK) continue;
    if (!(info.flags & CKF_TOKEN_INITIALIZED)) continue;  // holds nothing yet
    t.slotFlags = slotInfo.flags;
    t.tokenFlags = info.flags;
    t.label = quillory::pkcs11::PaddedText(info.label, sizeof info.label);
    t.manufacturer = quillory::pkcs11::PaddedText(info.manufacturerID, sizeof info.manufacturerID);
    t.model = quillory::pkcs11::PaddedText(info.model, sizeof info.model);
    if (auto read = readCertificates(fns, t); !read) t.error = read.error().Text();
    tokens.push_back(std::move(t));
  }
  return tokens;
}

std::string kindOfSlot(CK_FLAGS slotFlags) { return (slotFlags & CKF_HW_SLOT) ? "A3" : "A1"; }

std::string keyProviderOf(const Token& token) {
  if (token.manufacturer.empty()) return token.label;
  return token.label + " (" + token.manufacturer + ")";
}

}  // namespace quillory::signer::pkcs11
