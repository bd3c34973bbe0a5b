// The store signer against the real certificate store and CryptoAPI of a fresh Wine prefix: no
// store "MY" at first; then an RSA key made in a CryptoAPI container and a certificate for it,
// listed and signed with. Wine cannot make CNG keys; that path is tested over fake tables.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/base64.h"
#include "signer/windows/store.h"
#include "x509/create.h"

namespace quillory::signer::windows {
namespace {

using namespace std::chrono;

constexpr wchar_t Container[] = L"quillory-store-test";
constexpr char Provider[] = "Microsoft Enhanced RSA and AES Cryptographic Provider";

// Where a test key lives: its container and the provider that made it.
struct keyPlace {
  const wchar_t* container;
  const wchar_t* provider;
  DWORD type;
};
constexpr keyPlace AESPlace{Container, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES};

// A new AT_SIGNATURE RSA key in a CryptoAPI container; the public key for OpenSSL. The test
// program imports the functions that only it needs.
x509::EvpPkeyPtr MakeContainerKey(const keyPlace& place = AESPlace) {
  HCRYPTPROV acquired = 0;
  if (!CryptAcquireContextW(&acquired, place.container, place.provider, place.type,
                            CRYPT_NEWKEYSET)) {
    ADD_FAILURE() << "CryptAcquireContextW: " << GetLastError();
    return nullptr;
  }
  // Released at the end; the key stays in the container.
  const win32::CryptProv prov(acquired, win32::RealAdvapi32());
  HCRYPTKEY key = 0;
  DWORD size = 0;
  std::vector<BYTE> blob;
  const bool ok = CryptGenKey(prov.Get(), AT_SIGNATURE, 2048u << 16, &key) &&
                  CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &size) &&
                  (blob.resize(size), CryptExportKey(key, 0, PUBLICKEYBLOB, 0, blob.data(), &size));
  EXPECT_TRUE(ok) << "CryptGenKey/CryptExportKey: " << GetLastError();
  if (key != 0) CryptDestroyKey(key);
  if (!ok) return nullptr;

  // PUBLICKEYBLOB: BLOBHEADER, RSAPUBKEY, then the modulus least significant byte first.
  const auto* rsa = reinterpret_cast<const RSAPUBKEY*>(blob.data() + sizeof(BLOBHEADER));
  const BYTE* modulus = blob.data() + sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
  x509::BignumPtr n(BN_lebin2bn(modulus, static_cast<int>(rsa->bitlen / 8), nullptr));
  x509::BignumPtr e(BN_new());
  BN_set_word(e.get(), rsa->pubexp);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e.get());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  x509::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* pkey = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params), 1);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return x509::EvpPkeyPtr(pkey);
}

x509::CertificateTemplate Template(const std::string& name, bool ca) {
  x509::CertificateTemplate t;
  t.serial = {ca ? std::uint8_t{1} : std::uint8_t{2}};
  t.commonName = name;
  const auto now = floor<seconds>(system_clock::now());
  t.notBefore = now - hours(1);
  t.notAfter = now + days(30);
  t.keyUsage = ca ? (x509::KeyCertSign | x509::DigitalSignature) : x509::DigitalSignature;
  t.extKeyUsage = {"1.3.6.1.5.5.7.3.4"};
  t.basicConstraintsCA = ca;
  return t;
}

// Adds a certificate to the store with its key's place recorded; no place: no key recorded.
void AddCertificate(const win32::Store& store, const base::Bytes& der,
                    std::optional<keyPlace> place) {
  PCCERT_CONTEXT added = nullptr;
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store.Get(), X509_ASN_ENCODING, der.data(),
                                               static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_REPLACE_EXISTING, &added))
      << GetLastError();
  const win32::CertContext context(added, win32::RealCrypt32());
  if (!place) return;
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = const_cast<LPWSTR>(place->container);
  info.pwszProvName = const_cast<LPWSTR>(place->provider);
  info.dwProvType = place->type;
  info.dwKeySpec = AT_SIGNATURE;
  EXPECT_TRUE(
      CertSetCertificateContextProperty(context.Get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &info))
      << GetLastError();
}

// The current user's "MY", created when missing.
win32::Store OpenOrCreateMY() {
  return win32::Store(
      CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY"),
      win32::RealCrypt32());
}

// Creates "MY" and adds the certificates, the first with the container's key.
void AddToMY(const base::Bytes& leaf, const base::Bytes& ca, const keyPlace& place = AESPlace) {
  const win32::Store store = OpenOrCreateMY();
  ASSERT_TRUE(store) << GetLastError();
  AddCertificate(store, leaf, place);
  AddCertificate(store, ca, std::nullopt);
}

bool VerifiesPKCS1SHA256(const x509::Certificate& cert, base::ByteView digest, base::ByteView sig) {
  x509::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(X509_get0_pubkey(cert.Native()), nullptr));
  return EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
         EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
}

TEST(WineStore, ListsAndSignsWithACryptoAPIKey) {
  WindowsStoreSigner signer(0);
  const base::Context ctx = base::Context::Background();
  const base::Bytes digest = x509::SHA256(base::AsBytes("documento de teste"));

  // A fresh prefix has no "MY", and the signer does not create it.
  auto none = signer.List(ctx);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Text().starts_with("signer: CertOpenStore: ")) << none.error().Text();
  auto noStore = signer.Sign(ctx, std::string(64, 'a'), digest, HashAlgorithm::SHA256);
  ASSERT_FALSE(noStore);
  EXPECT_TRUE(noStore.error().Text().starts_with("signer: CertOpenStore: "));

  x509::EvpPkeyPtr capiKey = MakeContainerKey();
  ASSERT_TRUE(capiKey);
  x509::EvpPkeyPtr caKey(EVP_EC_gen("P-256"));
  const x509::CertificateTemplate caTmpl = Template("Quillory Test CA", true);
  auto caDER = x509::CreateCertificate(caTmpl, caTmpl, caKey.get(), caKey.get());
  auto leafDER = x509::CreateCertificate(Template("Quillory Wine Signer", false), caTmpl,
                                         capiKey.get(), caKey.get());
  ASSERT_TRUE(caDER && leafDER);
  AddToMY(*leafDER, *caDER);
  if (HasFatalFailure()) return;

  auto list = signer.List(ctx);
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 1u);  // the CA is left out
  const Certificate& c = list->front();
  EXPECT_EQ(c.Leaf->DER(), *leafDER);
  EXPECT_EQ(c.ID, FingerprintID(*c.Leaf));
  EXPECT_EQ(c.KeyProvider, Provider);
  EXPECT_EQ(c.Kind, "A1");
  EXPECT_TRUE(c.Chain.empty());

  for (std::uintptr_t parent : {std::uintptr_t{0}, std::uintptr_t{0x10020}}) {
    auto sig = WindowsStoreSigner(parent).Sign(ctx, c.ID, digest, HashAlgorithm::SHA256);
    ASSERT_TRUE(sig) << sig.error().Text();
    EXPECT_EQ(sig->size(), 256u);
    EXPECT_TRUE(VerifiesPKCS1SHA256(*c.Leaf, digest, *sig)) << parent;
  }

  // The unlisted CA is found by its identifier, but it has no private key here.
  auto caCert = x509::Certificate::Parse(*caDER);
  auto noKey = signer.Sign(ctx, FingerprintID(**caCert), digest, HashAlgorithm::SHA256);
  ASSERT_FALSE(noKey);
  EXPECT_TRUE(noKey.error().Text().starts_with("signer: CryptAcquireCertificatePrivateKey: 0x"))
      << noKey.error().Text();

  // For the whole-program test that follows in this prefix: the certificate it signs with.
  std::printf("leaf-der: %s\n", base::Base64Encode(*leafDER).c_str());

  auto shortDigest =
      signer.Sign(ctx, c.ID, base::ByteView(digest).first(20), HashAlgorithm::SHA256);
  ASSERT_FALSE(shortDigest);
  EXPECT_EQ(shortDigest.error().Text(),
            "signer: digest com tamanho invalido para SHA-256 (20 bytes, esperados 32)");
}

// Not a test of its own: fills "MY" of a fresh prefix for the setup's -check test with a
// certificate for every verdict, all issued by one CA. QUILLORY_FIXTURE_SERVED is the loopback
// address that will serve the CA; QUILLORY_FIXTURE_CA the file to write the CA's DER into.
// Run with --gtest_also_run_disabled_tests --gtest_filter=WineStore.DISABLED_CheckFixture.
TEST(WineStore, DISABLED_CheckFixture) {
  const char* served = std::getenv("QUILLORY_FIXTURE_SERVED");
  const char* caFile = std::getenv("QUILLORY_FIXTURE_CA");
  ASSERT_TRUE(served && caFile);
  x509::EvpPkeyPtr capiKey = MakeContainerKey();
  ASSERT_TRUE(capiKey);
  x509::EvpPkeyPtr caKey(EVP_EC_gen("P-256"));
  x509::CertificateTemplate caTmpl = Template("Quillory Fixture CA", true);
  auto caDER = x509::CreateCertificate(caTmpl, caTmpl, caKey.get(), caKey.get());
  ASSERT_TRUE(caDER);
  std::FILE* f = std::fopen(caFile, "wb");
  ASSERT_TRUE(f);
  std::fwrite(caDER->data(), 1, caDER->size(), f);
  std::fclose(f);

  const win32::Store store = OpenOrCreateMY();
  ASSERT_TRUE(store) << GetLastError();
  // The CA has a key recorded, so that it is its being a CA that leaves it out.
  AddCertificate(store, *caDER, AESPlace);

  const auto now = floor<seconds>(system_clock::now());
  const struct {
    const char* name;
    const wchar_t* container;
    unsigned keyUsage;
    const char* eku;
    bool expired;
    std::string issuerURL;
  } leaves[] = {
      {"Fixture Listed", Container, x509::DigitalSignature, "1.3.6.1.5.5.7.3.4", false, served},
      {"Fixture No Key", nullptr, x509::DigitalSignature, "1.3.6.1.5.5.7.3.4", false, ""},
      {"Fixture Key Usage", Container, x509::KeyEncipherment, "1.3.6.1.5.5.7.3.4", false, ""},
      {"Fixture Server Only", Container, x509::DigitalSignature, "1.3.6.1.5.5.7.3.1", false, ""},
      {"Fixture Expired", Container, x509::ContentCommitment, "1.3.6.1.5.5.7.3.4", true, ""},
      {"Fixture Unreachable", Container, x509::DigitalSignature, "1.3.6.1.5.5.7.3.4", false,
       "http://127.0.0.1:9/ca.cer"},
      {"Fixture Lost Key", L"quillory-no-such-container", x509::DigitalSignature,
       "1.3.6.1.5.5.7.3.4", false, ""},
  };
  std::uint8_t serial = 10;
  for (const auto& l : leaves) {
    x509::CertificateTemplate t = Template(l.name, false);
    t.serial = {serial++};  // the store tells certificates apart by issuer and serial
    t.keyUsage = l.keyUsage;
    t.extKeyUsage = {l.eku};
    if (l.expired) {
      t.notBefore = now - days(400);
      t.notAfter = now - days(30);
    }
    if (!l.issuerURL.empty()) t.caIssuerURLs = {l.issuerURL};
    auto der = x509::CreateCertificate(t, caTmpl, capiKey.get(), caKey.get());
    ASSERT_TRUE(der) << l.name;
    AddCertificate(store, *der,
                   l.container
                       ? std::optional(keyPlace{l.container, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES})
                       : std::nullopt);
  }
}

// A key made long ago in Microsoft's Enhanced Cryptographic Provider (PROV_RSA_FULL), which
// refuses SHA-256: signed through the Enhanced RSA and AES provider over the same container.
// Run on a prefix of its own (CMakeLists.txt), which keeps what earlier runs added.
TEST(WineStore, SignsSHA256WithAKeyOfALegacyRSAProvider) {
  constexpr keyPlace legacy{L"quillory-legacy-test", MS_ENHANCED_PROV_W, PROV_RSA_FULL};
  HCRYPTPROV earlier = 0;
  CryptAcquireContextW(&earlier, legacy.container, legacy.provider, legacy.type,
                       CRYPT_DELETEKEYSET);  // a container of an earlier run, if any

  x509::EvpPkeyPtr key = MakeContainerKey(legacy);
  ASSERT_TRUE(key);
  {
    // The key's own provider knows no SHA-256, in Wine as in Windows.
    HCRYPTPROV own = 0;
    ASSERT_TRUE(CryptAcquireContextW(&own, legacy.container, legacy.provider, legacy.type, 0));
    const win32::CryptProv ownProv(own, win32::RealAdvapi32());
    HCRYPTHASH hash = 0;
    EXPECT_FALSE(CryptCreateHash(own, CALG_SHA_256, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_ALGID));
    if (hash != 0) CryptDestroyHash(hash);
  }
  x509::EvpPkeyPtr caKey(EVP_EC_gen("P-256"));
  const x509::CertificateTemplate caTmpl = Template("Quillory Legacy CA", true);
  auto caDER = x509::CreateCertificate(caTmpl, caTmpl, caKey.get(), caKey.get());
  auto leafDER = x509::CreateCertificate(Template("Quillory Legacy Signer", false), caTmpl,
                                         key.get(), caKey.get());
  ASSERT_TRUE(caDER && leafDER);
  AddToMY(*leafDER, *caDER, legacy);
  if (HasFatalFailure()) return;

  const base::Bytes digest = x509::SHA256(base::AsBytes("documento antigo"));
  auto leaf = x509::Certificate::Parse(*leafDER);
  auto sig = WindowsStoreSigner(0).Sign(base::Context::Background(), FingerprintID(**leaf), digest,
                                        HashAlgorithm::SHA256);
  ASSERT_TRUE(sig) << sig.error().Text();
  EXPECT_TRUE(VerifiesPKCS1SHA256(**leaf, digest, *sig));
}

}  // namespace
}  // namespace quillory::signer::windows
