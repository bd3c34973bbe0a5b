#include "signer/pkcs11/signer.h"

#include <optional>

#include "pkcs11/errors.h"
#include "pkcs11/session.h"
#include "signer/context.h"
#include "signer/ncrypt_codes.h"
#include "signer/pkcs11/token.h"

namespace quillory::signer::pkcs11 {

using quillory::pkcs11::Functions;
using quillory::pkcs11::ReturnError;
using quillory::pkcs11::Session;

namespace {

base::Error pkcs11Error(std::string_view operation, CK_RV rv) {
  return base::Error::WithPrefix("signer: ", ReturnError(operation, rv));
}

// A certificate found again on its token, with the session it was found in.
struct foundCertificate {
  Session session;
  CK_SLOT_ID slot = 0;
  std::string tokenLabel;
  CK_FLAGS tokenFlags = 0;
  x509::CertificatePtr cert;
  base::Bytes keyID;
};

// The certificate whose identifier is `certID` on any present token, listed or not; the first
// one wins.
base::Result<foundCertificate> findCertificate(const Functions& fns, const std::string& certID) {
  auto slots = quillory::pkcs11::TokenSlots(fns);
  if (!slots) return base::Fail(base::Error::WithPrefix("signer: ", slots.error()));
  for (CK_SLOT_ID slot : *slots) {
    CK_TOKEN_INFO info{};
    if (fns.GetTokenInfo(slot, &info) != CKR_OK) continue;  // gone since the slot list
    auto session = quillory::pkcs11::OpenSession(fns, slot);
    if (!session) continue;
    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE certType = CKC_X_509;
    auto objects =
        quillory::pkcs11::FindObjects(fns, session->Get(),
                                      {{CKA_CLASS, &certClass, sizeof certClass},
                                       {CKA_CERTIFICATE_TYPE, &certType, sizeof certType}},
                                      quillory::pkcs11::maxObjects);
    if (!objects) continue;
    for (CK_OBJECT_HANDLE object : *objects) {
      auto der = quillory::pkcs11::ReadAttribute(fns, session->Get(), object, CKA_VALUE,
                                                 maxCertificateSize);
      if (!der || base::HexLower(x509::SHA256(*der)) != certID) continue;
      auto cert = x509::Certificate::Parse(*der);
      if (!cert) continue;
      auto keyID =
          quillory::pkcs11::ReadAttribute(fns, session->Get(), object, CKA_ID, maxKeyIDSize);
      if (!keyID) return base::Fail(base::Error::WithPrefix("signer: ", keyID.error()));
      return foundCertificate{
          std::move(*session), slot,  quillory::pkcs11::PaddedText(info.label, sizeof info.label),
          info.flags,          *cert, std::move(*keyID)};
    }
  }
  return base::Fail(ErrCertificateNotFound());
}

base::Result<CK_OBJECT_HANDLE> findPrivateKey(const Functions& fns, CK_SESSION_HANDLE session,
                                              base::Bytes keyID) {
  CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
  auto keys = quillory::pkcs11::FindObjects(
      fns, session, {{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_ID, keyID.data(), keyID.size()}},
      1);
  if (!keys) return base::Fail(base::Error::WithPrefix("signer: ", keys.error()));
  if (keys->empty()) {
    return base::Fail(base::Error::New("signer: o token nao tem a chave privada do certificado"));
  }
  return keys->front();
}

// A key ready to sign: the session it lives in, logged in where the token needs it.
struct openKey {
  Session session;
  CK_OBJECT_HANDLE key = 0;
  bool alwaysAuthenticate = false;  // the key wants the PIN again for every signature
  LoginTarget target;
  x509::CertificatePtr cert;
};

base::Result<openKey> openCertificateKey(const Functions& fns, const std::string& certID,
                                         const PINPrompt& ask, const base::Context& ctx) {
  auto found = findCertificate(fns, certID);
  if (!found) return base::Fail(found.error());
  openKey k{.session = std::move(found->session),
            .target = {found->slot, found->tokenLabel, found->cert->SubjectCommonName()},
            .cert = found->cert};
  if (found->tokenFlags & CKF_LOGIN_REQUIRED) {
    if (auto in = logIn(fns, k.session.Get(), CKU_USER, k.target, ask, ctx); !in) {
      return base::Fail(in.error());
    }
  }
  auto key = findPrivateKey(fns, k.session.Get(), found->keyID);
  if (!key) return base::Fail(key.error());
  k.key = *key;
  auto always = quillory::pkcs11::ReadAttribute(fns, k.session.Get(), k.key,
                                                CKA_ALWAYS_AUTHENTICATE, sizeof(CK_BBOOL));
  k.alwaysAuthenticate = always && always->size() == 1 && (*always)[0] != CK_FALSE;
  return k;
}

base::Result<base::Bytes> signWithKey(const Functions& fns, const openKey& k, base::ByteView digest,
                                      HashAlgorithm hash, const PINPrompt& ask,
                                      const base::Context& ctx) {
  base::Bytes input;
  CK_MECHANISM mechanism{};
  const x509::KeyType type = k.cert->PublicKeyType();
  if (type == x509::KeyType::RSA) {
    auto info = digestInfo(digest, hash);
    if (!info) return base::Fail(info.error());
    input = std::move(*info);
    mechanism.mechanism = CKM_RSA_PKCS;
  } else if (type == x509::KeyType::ECDSA) {
    // The curve's size and the hash function play no part: the token signs the digest as given.
    input.assign(digest.begin(), digest.end());
    mechanism.mechanism = CKM_ECDSA;
  } else {
    return base::Fail(
        base::Error::New("signer: tipo de chave " + keyTypeName(*k.cert) + " nao suportado"));
  }

  const CK_SESSION_HANDLE session = k.session.Get();
  if (CK_RV rv = fns.SignInit(session, &mechanism, k.key); rv != CKR_OK) {
    return base::Fail(pkcs11Error("C_SignInit", rv));
  }
  if (k.alwaysAuthenticate) {
    if (auto in = logIn(fns, session, CKU_CONTEXT_SPECIFIC, k.target, ask, ctx); !in) {
      // Ends the operation begun, so that the session can sign again.
      CK_ULONG none = 0;
      fns.Sign(session, input.data(), input.size(), nullptr, &none);
      return base::Fail(in.error());
    }
  }
  // Large enough for RSA keys of 8192 bits and for every ECDSA curve: one call suffices.
  base::Bytes signature(1024);
  CK_ULONG size = signature.size();
  if (CK_RV rv = fns.Sign(session, input.data(), input.size(), signature.data(), &size);
      rv != CKR_OK) {
    return base::Fail(pkcs11Error("C_Sign", rv));
  }
  if (size == 0 || size > signature.size()) {
    return base::Fail(base::Error::New("signer: o token informou uma assinatura de " +
                                       std::to_string(size) + " bytes"));
  }
  signature.resize(size);
  if (type == x509::KeyType::ECDSA) return ecdsaRawToDER(signature);
  return signature;
}

// The key one batch signs with, opened by its first item; or why that failed, so that the
// other items neither ask for the PIN again nor try again.
struct batchKey {
  std::string certID;
  std::optional<openKey> key;
  std::optional<base::Error> failure;
};

}  // namespace

base::Result<base::Bytes> digestInfo(base::ByteView digest, HashAlgorithm hash) {
  // DER of DigestInfo up to the digest itself (RFC 8017, section 9.2, note 1).
  static const base::Bytes sha256 = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  static const base::Bytes sha384 = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
  static const base::Bytes sha512 = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
  const base::Bytes* prefix = hash == HashAlgorithm::SHA256   ? &sha256
                              : hash == HashAlgorithm::SHA384 ? &sha384
                              : hash == HashAlgorithm::SHA512 ? &sha512
                                                              : nullptr;
  if (prefix == nullptr) return base::Fail(base::Error::New("signer: funcao de hash desconhecida"));
  if (digest.size() != hashDigestSize(hash)) {
    return base::Fail(base::Error::New("signer: digest de " + std::to_string(digest.size()) +
                                       " bytes para " + hashName(hash)));
  }
  base::Bytes out = *prefix;
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

base::Result<std::vector<Certificate>> TokenSigner::List(const base::Context&) {
  auto fns = module.load();
  if (!fns) return base::Fail(base::Error::WithPrefix("signer: ", fns.error()));
  auto tokens = examineTokens(**fns);
  if (!tokens) return base::Fail(base::Error::WithPrefix("signer: ", tokens.error()));
  std::vector<Certificate> certificates;
  for (const Token& t : *tokens) {
    for (const TokenCertificate& c : t.certificates) {
      if (!c.cert || c.verdict.reason != Fitness::Fit) continue;
      certificates.push_back(Certificate{
          FingerprintID(*c.cert), c.cert, {}, kindOfSlot(t.slotFlags), keyProviderOf(t)});
    }
  }
  return certificates;
}

base::Result<base::Bytes> TokenSigner::Sign(const base::Context& ctx, const std::string& certID,
                                            base::ByteView digest, HashAlgorithm hash) {
  if (digest.empty()) return base::Fail(base::Error::New("signer: digest vazio"));
  auto fns = module.load();
  if (!fns) return base::Fail(base::Error::WithPrefix("signer: ", fns.error()));

  BatchState* batch = batchStateFromContext(ctx);
  if (batch == nullptr) {
    // A signing of its own: its session closes when it returns, whatever happened.
    auto key = openCertificateKey(**fns, certID, module.askPIN, ctx);
    if (!key) return base::Fail(key.error());
    return signWithKey(**fns, *key, digest, hash, module.askPIN, ctx);
  }

  // The first item opens the key for the batch; the batch's end closes its session.
  auto kept = std::static_pointer_cast<batchKey>(batch->held);
  if (!kept || kept->certID != certID) {
    kept = std::make_shared<batchKey>();
    kept->certID = certID;
    auto key = openCertificateKey(**fns, certID, module.askPIN, ctx);
    if (key)
      kept->key = std::move(*key);
    else
      kept->failure = key.error();
    batch->held = kept;
  }
  if (kept->failure) return base::Fail(*kept->failure);
  return signWithKey(**fns, *kept->key, digest, hash, module.askPIN, ctx);
}

}  // namespace quillory::signer::pkcs11
