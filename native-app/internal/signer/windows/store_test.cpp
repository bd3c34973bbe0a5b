#include "signer/windows/store.h"

#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/rsa.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/utf8.h"
#include "signer/ncrypt_codes.h"
#include "win32/system_error.h"
#include "x509/create.h"

namespace quillory::signer::windows {
namespace {

using namespace std::chrono;

constexpr char Email[] = "1.3.6.1.5.5.7.3.4";
const HCERTSTORE Store = reinterpret_cast<HCERTSTORE>(0x5700);
constexpr HCRYPTHASH Hash = 0x4A54;

// A certificate made for the test, with its private key.
struct keyPair {
  x509::EvpPkeyPtr key;
  base::Bytes der;
};

keyPair MakeCert(x509::EvpPkeyPtr key, const std::string& name, bool ca = false) {
  x509::CertificateTemplate t;
  t.serial = {0x2A};
  t.commonName = name;
  const auto now = floor<seconds>(system_clock::now());
  t.notBefore = now - hours(1);
  t.notAfter = now + days(30);
  t.keyUsage = x509::DigitalSignature | (ca ? x509::KeyCertSign : 0u);
  t.extKeyUsage = {Email};
  t.basicConstraintsCA = ca;
  auto der = x509::CreateCertificate(t, t, key.get(), key.get());
  EXPECT_TRUE(der) << der.error().Text();
  return {std::move(key), *der};
}

x509::EvpPkeyPtr RSAKey() {
  return x509::EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
}
x509::EvpPkeyPtr ECKey() { return x509::EvpPkeyPtr(EVP_EC_gen("P-256")); }

std::string IDOf(const base::Bytes& der) { return FingerprintID(**x509::Certificate::Parse(der)); }

// PKCS #1 v1.5 signature of a digest (DigestInfo built for `md`), or a raw ECDSA one.
base::Bytes OpenSSLSign(EVP_PKEY* key, base::ByteView digest, const EVP_MD* md) {
  x509::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), md), 1);
  }
  std::size_t size = 0;
  EXPECT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &size, digest.data(), digest.size()), 1);
  base::Bytes sig(size);
  EXPECT_EQ(EVP_PKEY_sign(ctx.get(), sig.data(), &size, digest.data(), digest.size()), 1);
  sig.resize(size);
  return sig;
}

bool Verifies(const base::Bytes& der, base::ByteView digest, base::ByteView sig, const EVP_MD* md) {
  auto cert = x509::Certificate::Parse(der);
  x509::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(X509_get0_pubkey((*cert)->Native()), nullptr));
  if (EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  if (EVP_PKEY_get_base_id(X509_get0_pubkey((*cert)->Native())) == EVP_PKEY_RSA &&
      (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
       EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)) {
    return false;
  }
  return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
}

// The Windows side of a test: a store of certificates, keys that sign with OpenSSL, failures to
// inject, and counts of everything opened and released.
class fakeWindows {
 public:
  struct entry {
    base::Bytes der;
    std::optional<std::u16string> provider;  // none: no key provider information
    DWORD keySpec = AT_SIGNATURE;            // how the key is handed out
    EVP_PKEY* key = nullptr;                 // signs for it; none: no private key
    bool shortProvInfo = false;              // a property smaller than the record
    // What the CryptoAPI provider says of itself and the key's container.
    DWORD provType = PROV_RSA_FULL;
    bool machineKeyset = false;
    bool knowsSHA2 = true;  // Microsoft's legacy RSA providers answer SHA-2 with NTE_BAD_ALGID
    CERT_CONTEXT context{};
  };

  // Call name -> Windows code that it fails with.
  std::map<std::string, DWORD> failures;
  bool zeroQuerySize = false;  // the size query of a signing reports 0
  int shrinkSignature = 0;     // the signing call reports this many bytes less
  int trimRawECDSA = 0;        // bytes cut from CNG's raw ECDSA result

  int opens = 0, closes = 0, creates = 0, destroys = 0, foreground = 0, acquires = 0;
  int reopens = 0, releases = 0;            // containers opened again by name, and released
  std::vector<bool> hashedThroughReopened;  // for each hash object
  std::set<PCCERT_CONTEXT> live;            // contexts handed out and not yet released
  std::vector<std::uintptr_t> provWindows, keyWindows;
  std::u16string paddingAlg;
  base::Bytes hashValue;

  void Add(base::Bytes der, EVP_PKEY* key, std::optional<std::u16string> provider,
           DWORD keySpec = AT_SIGNATURE) {
    auto e = std::make_unique<entry>();
    e->der = std::move(der);
    e->key = key;
    e->provider = std::move(provider);
    e->keySpec = keySpec;
    e->context.dwCertEncodingType = X509_ASN_ENCODING;
    e->context.pbCertEncoded = e->der.data();
    e->context.cbCertEncoded = static_cast<DWORD>(e->der.size());
    entries.push_back(std::move(e));
  }
  entry& Last() { return *entries.back(); }

  Tables API() { return {&crypt32, &advapi32, &ncrypt, &user32}; }

  fakeWindows() {
    crypt32.CertOpenStore = [this](LPCSTR provider, DWORD encoding, HCRYPTPROV_LEGACY prov,
                                   DWORD flags, const void* para) -> HCERTSTORE {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(provider), 10u);
      EXPECT_EQ(encoding, 0u);
      EXPECT_EQ(prov, 0u);
      EXPECT_EQ(flags, 0x14000u);
      EXPECT_EQ(std::u16string(static_cast<const char16_t*>(para)), u"MY");
      if (Fails("CertOpenStore")) return nullptr;
      ++opens;
      return Store;
    };
    crypt32.CertCloseStore = [this](HCERTSTORE store, DWORD flags) -> BOOL {
      EXPECT_EQ(store, Store);
      EXPECT_EQ(flags, 0u);
      ++closes;
      return TRUE;
    };
    crypt32.CertEnumCertificatesInStore = [this](HCERTSTORE store,
                                                 PCCERT_CONTEXT prev) -> PCCERT_CONTEXT {
      EXPECT_EQ(store, Store);
      std::size_t next = 0;
      if (prev != nullptr) {
        EXPECT_EQ(live.erase(prev), 1u) << "a context that was not handed out";
        next = IndexOf(prev) + 1;
      }
      if (next >= entries.size()) return nullptr;
      live.insert(&entries[next]->context);
      return &entries[next]->context;
    };
    crypt32.CertFreeCertificateContext = [this](PCCERT_CONTEXT c) -> BOOL {
      EXPECT_EQ(live.erase(c), 1u);
      return TRUE;
    };
    crypt32.CertGetCertificateContextProperty = [this](PCCERT_CONTEXT c, DWORD id, void* data,
                                                       DWORD* size) -> BOOL {
      EXPECT_EQ(id, static_cast<DWORD>(CERT_KEY_PROV_INFO_PROP_ID));
      const entry& e = *entries[IndexOf(c)];
      if (!e.provider) {
        SetLastError(CRYPT_E_NOT_FOUND);
        return FALSE;
      }
      const DWORD need = e.shortProvInfo ? 16
                                         : sizeof(CRYPT_KEY_PROV_INFO) +
                                               (e.provider->size() + 1) * sizeof(char16_t);
      if (data == nullptr) {
        *size = need;
        return TRUE;
      }
      EXPECT_GE(*size, need);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 8, 0u);
      std::memset(data, 0, need);
      auto* info = static_cast<CRYPT_KEY_PROV_INFO*>(data);
      auto* name = reinterpret_cast<char16_t*>(info + 1);
      std::memcpy(name, e.provider->c_str(), (e.provider->size() + 1) * sizeof(char16_t));
      info->pwszProvName = reinterpret_cast<LPWSTR>(name);
      info->dwKeySpec = e.keySpec;
      *size = need;
      return TRUE;
    };
    crypt32.CryptAcquireCertificatePrivateKey = [this](PCCERT_CONTEXT c, DWORD flags, void* params,
                                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* handle,
                                                       DWORD* keySpec, BOOL* callerFree) -> BOOL {
      EXPECT_EQ(live.count(c), 1u) << "the key of a released context";
      // Signing caches the key with the certificate; the check only tries it, silently.
      EXPECT_TRUE(flags == 0x20001u || flags == 0x20040u) << flags;
      EXPECT_EQ(params, nullptr);
      ++acquires;
      if (Fails("CryptAcquireCertificatePrivateKey")) return FALSE;
      const entry& e = *entries[IndexOf(c)];
      if (e.key == nullptr) {
        SetLastError(CRYPT_E_NO_KEY_PROPERTY);
        return FALSE;
      }
      // A CNG handle is the key itself; a CryptoAPI one is the entry, whose provider it names.
      *handle = e.keySpec == CERT_NCRYPT_KEY_SPEC
                    ? reinterpret_cast<HCRYPTPROV_OR_NCRYPT_KEY_HANDLE>(e.key)
                    : reinterpret_cast<HCRYPTPROV_OR_NCRYPT_KEY_HANDLE>(&e);
      *keySpec = e.keySpec;
      *callerFree = FALSE;
      return TRUE;
    };

    user32.AllowSetForegroundWindow = [this](DWORD process) -> BOOL {
      EXPECT_EQ(process, ASFW_ANY);
      ++foreground;
      return TRUE;
    };
    advapi32.CryptSetProvParam = [this](HCRYPTPROV prov, DWORD param, const BYTE* data,
                                        DWORD flags) -> BOOL {
      EXPECT_EQ(prov, 0u);
      EXPECT_EQ(param, static_cast<DWORD>(PP_CLIENT_HWND));
      EXPECT_EQ(flags, 0u);
      provWindows.push_back(*reinterpret_cast<const std::uintptr_t*>(data));
      return TRUE;
    };
    advapi32.CryptCreateHash = [this](HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, DWORD flags,
                                      HCRYPTHASH* hash) -> BOOL {
      EXPECT_NE(prov, 0u);
      EXPECT_EQ(key, 0u);
      EXPECT_EQ(flags, 0u);
      if (Fails("CryptCreateHash")) return FALSE;
      const entry& e = EntryOf(prov);
      const bool reopened = IsReopened(prov);
      if (!reopened && !e.knowsSHA2) {
        SetLastError(NTE_BAD_ALGID);
        return FALSE;
      }
      ++creates;
      hashedThroughReopened.push_back(reopened);
      hashKey = e.key;
      hashAlg = alg;
      *hash = Hash;
      return TRUE;
    };
    advapi32.CryptGetProvParam = [this](HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* size,
                                        DWORD flags) -> BOOL {
      EXPECT_FALSE(IsReopened(prov));
      EXPECT_EQ(flags, 0u);
      if (Fails("CryptGetProvParam")) return FALSE;
      const entry& e = EntryOf(prov);
      std::string value;
      if (param == PP_NAME) {
        value = base::FromUTF16(e.provider.value_or(u"")) + '\0';
      } else if (param == PP_CONTAINER) {
        value = ContainerOf(e) + '\0';
      } else if (param == PP_PROVTYPE || param == PP_KEYSET_TYPE) {
        const DWORD number = param == PP_PROVTYPE ? e.provType
                             : e.machineKeyset    ? CRYPT_MACHINE_KEYSET
                                                  : 0;
        value.assign(reinterpret_cast<const char*>(&number), sizeof number);
      } else {
        ADD_FAILURE() << "parameter " << param;
      }
      if (data != nullptr && *size < value.size()) {
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
      }
      if (data != nullptr) std::memcpy(data, value.data(), value.size());
      *size = static_cast<DWORD>(value.size());
      return TRUE;
    };
    advapi32.CryptAcquireContextA = [this](HCRYPTPROV* out, LPCSTR container, LPCSTR provider,
                                           DWORD type, DWORD flags) -> BOOL {
      EXPECT_STREQ(provider, "Microsoft Enhanced RSA and AES Cryptographic Provider");
      EXPECT_EQ(type, static_cast<DWORD>(PROV_RSA_AES));
      if (Fails("CryptAcquireContext")) return FALSE;
      for (const auto& e : entries) {
        if (ContainerOf(*e) != container) continue;
        EXPECT_EQ(flags, e->machineKeyset ? DWORD{CRYPT_MACHINE_KEYSET} : 0u);
        ++reopens;
        *out = reinterpret_cast<HCRYPTPROV>(e.get()) | 1;
        return TRUE;
      }
      SetLastError(NTE_BAD_KEYSET);
      return FALSE;
    };
    advapi32.CryptReleaseContext = [this](HCRYPTPROV prov, DWORD flags) -> BOOL {
      EXPECT_TRUE(IsReopened(prov)) << "the key's own handle belongs to its certificate";
      EXPECT_EQ(flags, 0u);
      EXPECT_EQ(creates, destroys) << "released before its hash object";
      ++releases;
      return TRUE;
    };
    advapi32.CryptSetHashParam = [this](HCRYPTHASH hash, DWORD param, const BYTE* data,
                                        DWORD flags) -> BOOL {
      EXPECT_EQ(hash, Hash);
      EXPECT_EQ(param, static_cast<DWORD>(HP_HASHVAL));
      EXPECT_EQ(flags, 0u);
      if (Fails("CryptSetHashParam")) return FALSE;
      hashValue.assign(data, data + DigestSize(hashAlg));
      return TRUE;
    };
    advapi32.CryptSignHashW = [this](HCRYPTHASH hash, DWORD keySpec, LPCWSTR description,
                                     DWORD flags, BYTE* out, DWORD* size) -> BOOL {
      EXPECT_EQ(hash, Hash);
      EXPECT_EQ(keySpec, static_cast<DWORD>(AT_SIGNATURE));
      EXPECT_EQ(description, nullptr);
      EXPECT_EQ(flags, 0u);
      if (out == nullptr) return Query("CryptSignHash size", hashKey, size);
      if (Fails("CryptSignHash")) return FALSE;
      const base::Bytes sig = reverseBytes(OpenSSLSign(hashKey, hashValue, MD(hashAlg)));
      return Deliver(sig, out, size);
    };
    advapi32.CryptDestroyHash = [this](HCRYPTHASH hash) -> BOOL {
      EXPECT_EQ(hash, Hash);
      ++destroys;
      return TRUE;
    };

    ncrypt.NCryptSetProperty = [this](NCRYPT_HANDLE key, LPCWSTR name, PBYTE data, DWORD size,
                                      DWORD flags) -> SECURITY_STATUS {
      EXPECT_NE(key, 0u);
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"HWND Handle");
      EXPECT_EQ(size, 8u);
      EXPECT_EQ(flags, 0u);
      keyWindows.push_back(*reinterpret_cast<const std::uintptr_t*>(data));
      return NTE_NOT_SUPPORTED;  // ignored
    };
    ncrypt.NCryptSignHash = [this](NCRYPT_KEY_HANDLE handle, void* padding, PBYTE digest,
                                   DWORD digestSize, PBYTE out, DWORD outSize, DWORD* size,
                                   DWORD flags) -> SECURITY_STATUS {
      auto* key = reinterpret_cast<EVP_PKEY*>(handle);
      const EVP_MD* md = nullptr;
      if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        EXPECT_EQ(flags, static_cast<DWORD>(NCRYPT_PAD_PKCS1_FLAG));
        paddingAlg = reinterpret_cast<const char16_t*>(
            static_cast<BCRYPT_PKCS1_PADDING_INFO*>(padding)->pszAlgId);
        md = EVP_get_digestbyname(base::FromUTF16(paddingAlg).c_str());
      } else {
        EXPECT_EQ(padding, nullptr);
        EXPECT_EQ(flags, 0u);
      }
      if (out == nullptr) {
        EXPECT_EQ(outSize, 0u);
        if (!Query("NCryptSignHash size", key, size)) return static_cast<LONG>(GetLastError());
        return 0;
      }
      if (Fails("NCryptSignHash")) return static_cast<LONG>(GetLastError());
      base::Bytes sig = OpenSSLSign(key, base::ByteView(digest, digestSize), md);
      if (md == nullptr) sig = RawECDSA(sig);
      sig.resize(sig.size() - trimRawECDSA);
      if (!Deliver(sig, out, size)) return static_cast<LONG>(GetLastError());
      EXPECT_GE(outSize, *size);
      return 0;
    };
  }

  ~fakeWindows() {
    EXPECT_EQ(opens, closes) << "a store left open";
    EXPECT_EQ(creates, destroys) << "a hash object left behind";
    EXPECT_TRUE(live.empty()) << "a certificate context left behind";
    EXPECT_EQ(reopens, releases) << "a provider context left open";
  }

 private:
  bool Fails(const std::string& call) {
    auto it = failures.find(call);
    if (it == failures.end()) return false;
    SetLastError(it->second);
    return true;
  }

  // The size a signing will have (the key's maximum), or a failure.
  BOOL Query(const std::string& call, EVP_PKEY* key, DWORD* size) {
    if (Fails(call)) return FALSE;
    *size = zeroQuerySize ? 0 : EVP_PKEY_get_size(key) + 8;  // providers may overstate it
    return TRUE;
  }

  BOOL Deliver(const base::Bytes& sig, BYTE* out, DWORD* size) {
    if (*size < sig.size()) {
      SetLastError(ERROR_MORE_DATA);
      return FALSE;
    }
    std::memcpy(out, sig.data(), sig.size());
    *size = static_cast<DWORD>(sig.size()) - shrinkSignature;
    return TRUE;
  }

  static base::Bytes RawECDSA(const base::Bytes& der) {
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    base::Bytes raw(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32);
    ECDSA_SIG_free(sig);
    return raw;
  }

  static std::size_t DigestSize(ALG_ID alg) {
    return alg == CALG_SHA_384 ? 48 : alg == CALG_SHA_512 ? 64 : 32;
  }
  static const EVP_MD* MD(ALG_ID alg) {
    return alg == CALG_SHA_384 ? EVP_sha384() : alg == CALG_SHA_512 ? EVP_sha512() : EVP_sha256();
  }

  // The entry of a CryptoAPI handle, the key's own or one opened again (the same, marked).
  static bool IsReopened(HCRYPTPROV prov) { return (prov & 1) != 0; }
  static const entry& EntryOf(HCRYPTPROV prov) {
    return *reinterpret_cast<const entry*>(prov & ~HCRYPTPROV{1});
  }
  std::string ContainerOf(const entry& e) const {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].get() == &e) return "container-" + std::to_string(i);
    }
    return "";
  }

  std::size_t IndexOf(PCCERT_CONTEXT c) const {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (&entries[i]->context == c) return i;
    }
    ADD_FAILURE() << "unknown context";
    return entries.size();
  }

  std::vector<std::unique_ptr<entry>> entries;
  EVP_PKEY* hashKey = nullptr;
  ALG_ID hashAlg = 0;
  win32::Crypt32 crypt32;
  win32::Advapi32 advapi32;
  win32::Ncrypt ncrypt;
  win32::User32 user32;
};

const base::Context& Ctx() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

base::Bytes Digest(std::size_t size = 32) {
  base::Bytes d(size);
  for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>(0xF0 - i);
  return d;
}

class StoreTest : public ::testing::Test {
 protected:
  keyPair rsa = MakeCert(RSAKey(), "RSA signer");
  keyPair ec = MakeCert(ECKey(), "ECDSA signer");
};

TEST_F(StoreTest, ListsSigningCertificatesInStoreOrderWithKindAndProvider) {
  keyPair ca = MakeCert(ECKey(), "Some CA", /*ca=*/true);
  keyPair card = MakeCert(ECKey(), "Card holder");
  keyPair bare = MakeCert(ECKey(), "No provider info");
  keyPair shortInfo = MakeCert(ECKey(), "Short provider info");
  fakeWindows win;
  win.Add(rsa.der, rsa.key.get(), u"  Microsoft Software Key Storage PROVIDER ");
  win.Add(ca.der, ca.key.get(), u"Microsoft Software Key Storage Provider");
  win.Add(base::Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, nullptr, std::nullopt);
  win.Add(card.der, card.key.get(), u"Microsoft Smart Card Key Storage Provider");
  win.Add(bare.der, nullptr, std::nullopt);
  win.Add(shortInfo.der, nullptr, u"Vendor CSP");
  win.Last().shortProvInfo = true;
  win.Add(rsa.der, rsa.key.get(), u"Microsoft Software Key Storage Provider");

  WindowsStoreSigner signer(0, win.API());
  auto list = signer.List(Ctx());
  ASSERT_TRUE(list) << list.error().Text();
  // A certificate with key provider information is listed without opening its key ("Short
  // provider info" has no key that would open): a listing touches no card reader or token.
  const struct {
    const base::Bytes* der;
    const char* kind;
    const char* provider;
  } want[] = {
      {&rsa.der, "A1", "  Microsoft Software Key Storage PROVIDER "},
      {&card.der, "A3", "Microsoft Smart Card Key Storage Provider"},
      {&shortInfo.der, "A1", ""},  // too short to read a provider name from
      {&rsa.der, "A1", "Microsoft Software Key Storage Provider"},
  };
  ASSERT_EQ(list->size(), std::size(want));
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Certificate& c = (*list)[i];
    EXPECT_EQ(c.Leaf->DER(), *want[i].der) << i;
    EXPECT_EQ(c.ID, IDOf(*want[i].der)) << i;
    EXPECT_EQ(c.Kind, want[i].kind) << i;
    EXPECT_EQ(c.KeyProvider, want[i].provider) << i;
    EXPECT_TRUE(c.Chain.empty());
  }
  EXPECT_EQ(win.opens, 1);
  EXPECT_EQ(win.acquires, 0);

  // The same decision, entry by entry, with its reason: the setup's check reports these, and
  // opens each listed certificate's key once, silently, without changing a verdict.
  auto entries = examineStore(win.API(), /*openKeys=*/true);
  ASSERT_TRUE(entries) << entries.error().Text();
  const struct {
    bool parsed;
    Fitness reason;
    const char* keyInterface;
    std::uint32_t keyError;
  } judged[] = {
      {true, Fitness::Fit, "CryptoAPI", 0},
      {true, Fitness::CertificateAuthority, "", 0},
      {false, Fitness::Fit, "", 0},
      {true, Fitness::Fit, "CryptoAPI", 0},
      {true, Fitness::NoPrivateKey, "", 0},
      {true, Fitness::Fit, "", static_cast<std::uint32_t>(CRYPT_E_NO_KEY_PROPERTY)},
      {true, Fitness::Fit, "CryptoAPI", 0},
  };
  ASSERT_EQ(entries->size(), std::size(judged));
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const StoreEntry& e = (*entries)[i];
    EXPECT_EQ(e.cert != nullptr, judged[i].parsed) << i;
    EXPECT_EQ(e.verdict.reason, judged[i].reason) << i;
    EXPECT_EQ(e.keyInterface, judged[i].keyInterface) << i;
    EXPECT_EQ(e.keyError, judged[i].keyError) << i;
  }
  EXPECT_EQ(win.acquires, 4);  // the listed ones only
  EXPECT_TRUE(win.live.empty());
}

TEST_F(StoreTest, EmptyStoreAndStoreThatCannotBeOpened) {
  {
    fakeWindows win;
    auto list = WindowsStoreSigner(0, win.API()).List(Ctx());
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
  }
  fakeWindows win;
  win.failures["CertOpenStore"] = ERROR_FILE_NOT_FOUND;
  WindowsStoreSigner signer(0, win.API());
  auto list = signer.List(Ctx());
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().Text().starts_with("signer: CertOpenStore: ")) << list.error().Text();
  EXPECT_EQ(list.error().Text(),
            "signer: CertOpenStore: " + win32::SystemError(ERROR_FILE_NOT_FOUND).Text());
  EXPECT_EQ(list.error().Code(), win32::ErrorCode(ERROR_FILE_NOT_FOUND));
  auto sig = signer.Sign(Ctx(), IDOf(rsa.der), Digest(), HashAlgorithm::SHA256);
  ASSERT_FALSE(sig);
  EXPECT_TRUE(sig.error().Text().starts_with("signer: CertOpenStore: "));
  EXPECT_EQ(win.closes, 0);
  EXPECT_EQ(win.foreground, 0);
}

TEST_F(StoreTest, SignsThroughCryptoAPIWithTheBrowserWindowAsParent) {
  fakeWindows win;
  win.Add(ec.der, ec.key.get(), u"Other", CERT_NCRYPT_KEY_SPEC);
  win.Add(rsa.der, rsa.key.get(), u"Microsoft Enhanced RSA and AES Cryptographic Provider");
  WindowsStoreSigner signer(1312, win.API());
  const base::Bytes digest = Digest();
  auto sig = signer.Sign(Ctx(), IDOf(rsa.der), digest, HashAlgorithm::SHA256);
  ASSERT_TRUE(sig) << sig.error().Text();
  EXPECT_TRUE(Verifies(rsa.der, digest, *sig, EVP_sha256()));
  EXPECT_EQ(win.hashValue, digest);
  EXPECT_EQ(win.foreground, 1);
  EXPECT_EQ(win.provWindows, std::vector<std::uintptr_t>{1312});
  EXPECT_TRUE(win.keyWindows.empty());  // not a CNG key
  EXPECT_EQ(win.creates, 1);
  EXPECT_EQ(win.opens, 1);
}

// Microsoft's base, strong and enhanced RSA providers know no SHA-2: their containers are opened
// again through the Enhanced RSA and AES provider, which signs and is then released. Any other
// provider signs with the key's own handle.
TEST_F(StoreTest, LegacyMicrosoftProvidersSignThroughEnhancedRSAAndAES) {
  const struct {
    const char16_t* provider;
    DWORD type;
    bool machineKeyset;
    bool reopened;
  } cases[] = {
      {u"Microsoft Base Cryptographic Provider v1.0", PROV_RSA_FULL, false, true},
      {u"Microsoft Strong Cryptographic Provider", PROV_RSA_FULL, true, true},
      {u"Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL, false, true},
      {u"Microsoft Enhanced RSA and AES Cryptographic Provider", PROV_RSA_AES, false, false},
      {u"Microsoft Base Smart Card Crypto Provider", PROV_RSA_FULL, false, false},
      {u"Vendor Token CSP", PROV_RSA_FULL, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::FromUTF16(c.provider));
    fakeWindows win;
    win.Add(ec.der, ec.key.get(), u"Other", CERT_NCRYPT_KEY_SPEC);
    win.Add(rsa.der, rsa.key.get(), c.provider);
    win.Last().provType = c.type;
    win.Last().machineKeyset = c.machineKeyset;
    win.Last().knowsSHA2 = !c.reopened;
    const base::Bytes digest = Digest(48);
    auto sig =
        WindowsStoreSigner(9, win.API()).Sign(Ctx(), IDOf(rsa.der), digest, HashAlgorithm::SHA384);
    ASSERT_TRUE(sig) << sig.error().Text();
    EXPECT_TRUE(Verifies(rsa.der, digest, *sig, EVP_sha384()));
    EXPECT_EQ(win.hashedThroughReopened, std::vector<bool>{c.reopened});
    EXPECT_EQ(win.reopens, c.reopened ? 1 : 0);
  }
}

// When the container cannot be asked or opened again, the key's own provider is used, and its
// refusal of SHA-2 is the error.
TEST_F(StoreTest, LegacyProviderThatCannotBeReopenedKeepsItsOwnHandle) {
  for (const char* call : {"CryptGetProvParam", "CryptAcquireContext"}) {
    SCOPED_TRACE(call);
    fakeWindows win;
    win.Add(rsa.der, rsa.key.get(), u"Microsoft Enhanced Cryptographic Provider v1.0");
    win.Last().knowsSHA2 = false;
    win.failures[call] = NTE_BAD_KEYSET;
    auto sig = WindowsStoreSigner(0, win.API())
                   .Sign(Ctx(), IDOf(rsa.der), Digest(), HashAlgorithm::SHA256);
    ASSERT_FALSE(sig);
    EXPECT_EQ(sig.error().Text(), "signer: CryptCreateHash: 0x80090008");
    EXPECT_EQ(win.reopens, 0);
  }
}

TEST_F(StoreTest, SignsThroughCNGWithECDSAAndRSA) {
  const struct {
    const keyPair* cert;
    HashAlgorithm hash;
    std::size_t digestSize;
    const EVP_MD* md;
    const char16_t* padding;  // null for ECDSA
  } cases[] = {
      {&ec, HashAlgorithm::SHA256, 32, nullptr, nullptr},
      {&ec, static_cast<HashAlgorithm>(9), 32, nullptr, nullptr},  // ECDSA ignores the hash
      {&rsa, HashAlgorithm::SHA256, 32, EVP_sha256(), u"SHA256"},
      {&rsa, HashAlgorithm::SHA384, 48, EVP_sha384(), u"SHA384"},
      {&rsa, HashAlgorithm::SHA512, 64, EVP_sha512(), u"SHA512"},
  };
  for (const auto& c : cases) {
    fakeWindows win;
    win.Add(c.cert->der, c.cert->key.get(), u"Microsoft Software Key Storage Provider",
            CERT_NCRYPT_KEY_SPEC);
    const base::Bytes digest = Digest(c.digestSize);
    auto sig = WindowsStoreSigner(77, win.API()).Sign(Ctx(), IDOf(c.cert->der), digest, c.hash);
    ASSERT_TRUE(sig) << sig.error().Text();
    EXPECT_TRUE(Verifies(c.cert->der, digest, *sig, c.md));
    EXPECT_EQ(win.paddingAlg, c.padding ? c.padding : u"");
    EXPECT_EQ(win.keyWindows, std::vector<std::uintptr_t>{77});
    EXPECT_EQ(win.provWindows, std::vector<std::uintptr_t>{77});
  }
}

TEST_F(StoreTest, WithoutParentWindowOnlyTheForegroundIsAllowed) {
  fakeWindows win;
  win.Add(ec.der, ec.key.get(), u"Microsoft Software Key Storage Provider", CERT_NCRYPT_KEY_SPEC);
  WindowsStoreSigner signer(0, win.API());
  ASSERT_TRUE(signer.Sign(Ctx(), IDOf(ec.der), Digest(), HashAlgorithm::SHA256));
  ASSERT_TRUE(signer.Sign(Ctx(), IDOf(ec.der), Digest(), HashAlgorithm::SHA256));
  EXPECT_EQ(win.foreground, 2);
  EXPECT_TRUE(win.provWindows.empty());
  EXPECT_TRUE(win.keyWindows.empty());
}

TEST_F(StoreTest, FindsAnyStoreCertificateByExactIdentifier) {
  keyPair ca = MakeCert(RSAKey(), "Unlisted CA", /*ca=*/true);
  fakeWindows win;
  win.Add(base::Bytes{0x01}, nullptr, std::nullopt);
  win.Add(rsa.der, rsa.key.get(), u"x");
  win.Add(ca.der, ca.key.get(), u"x");
  WindowsStoreSigner signer(0, win.API());

  std::string upper = IDOf(rsa.der);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& id : {upper, std::string(), std::string("memory-test-cert")}) {
    auto sig = signer.Sign(Ctx(), id, Digest(), HashAlgorithm::SHA256);
    ASSERT_FALSE(sig);
    EXPECT_TRUE(sig.error().SameAs(ErrCertificateNotFound())) << id;
  }
  EXPECT_EQ(win.acquires, 0);
  EXPECT_EQ(win.foreground, 0);

  const base::Bytes digest = Digest();
  auto sig = signer.Sign(Ctx(), IDOf(ca.der), digest, HashAlgorithm::SHA256);
  ASSERT_TRUE(sig) << sig.error().Text();
  EXPECT_TRUE(Verifies(ca.der, digest, *sig, EVP_sha256()));
}

// Every failing call, with each cancellation code and two others: what Sign returns, and that
// the store is closed and the hash object destroyed whatever happens.
TEST_F(StoreTest, FailuresAndCancellationsAtEveryCall) {
  const struct {
    const char* call;
    bool cng;
    const char* text;  // with %s for the eight hex digits
    bool signCall;     // the second CryptSignHashW: ERROR_FUNCTION_FAILED also cancels
  } calls[] = {
      {"CryptAcquireCertificatePrivateKey", false,
       "signer: CryptAcquireCertificatePrivateKey: 0x%s", false},
      {"NCryptSignHash size", true, "signer: NCryptSignHash: 0x%s", false},
      {"NCryptSignHash", true, "signer: NCryptSignHash: 0x%s", false},
      {"CryptCreateHash", false, "signer: CryptCreateHash: 0x%s", false},
      {"CryptSetHashParam", false, "signer: CryptSetHashParam: 0x%s", false},
      {"CryptSignHash size", false, "signer: CryptSignHash: 0x%s", false},
      {"CryptSignHash", false, "signer: CryptSignHash: 0x%s", true},
  };
  const struct {
    DWORD code;
    const char* hex;
    bool cancels;
  } codes[] = {
      {0x8010006E, "8010006E", true},  {0x800704C7, "800704C7", true},
      {0x000004C7, "000004C7", true},  {0x80090036, "80090036", true},
      {0x0000065B, "0000065B", false}, {0x80090016, "80090016", false},
  };
  for (const auto& call : calls) {
    for (const auto& code : codes) {
      SCOPED_TRACE(std::string(call.call) + " " + code.hex);
      fakeWindows win;
      const keyPair& cert = call.cng ? ec : rsa;
      win.Add(cert.der, cert.key.get(), u"p", call.cng ? CERT_NCRYPT_KEY_SPEC : AT_SIGNATURE);
      win.failures[call.call] = code.code;
      auto sig = WindowsStoreSigner(5, win.API())
                     .Sign(Ctx(), IDOf(cert.der), Digest(), HashAlgorithm::SHA256);
      ASSERT_FALSE(sig);
      const base::Error& err = sig.error();
      char text[128];
      std::snprintf(text, sizeof text, call.text, code.hex);
      if (call.signCall && (code.cancels || code.code == 0x65B)) {
        EXPECT_TRUE(err.Is(ErrUserCancelled()));
        EXPECT_EQ(
            err.Text(),
            std::string("signer: user cancelled the operation (CryptSignHash 0x") + code.hex + ")");
      } else if (code.cancels) {
        EXPECT_TRUE(err.SameAs(ErrUserCancelled())) << err.Text();
      } else {
        EXPECT_EQ(err.Text(), text);
        EXPECT_FALSE(err.Is(ErrUserCancelled()));
      }
    }
  }
}

TEST_F(StoreTest, RefusalsBeforeAndAfterTheProvider) {
  keyPair ed = MakeCert(x509::EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")), "Ed");
  const struct {
    const char* name;
    const keyPair* cert;
    bool cng;
    std::size_t digestSize;
    HashAlgorithm hash;
    void (*tweak)(fakeWindows&);
    std::string_view text;
  } cases[] = {
      {"no private key", &rsa, false, 32, HashAlgorithm::SHA256, [](fakeWindows&) {},
       "signer: CryptAcquireCertificatePrivateKey: 0x8009200B"},
      {"CNG empty digest", &ec, true, 0, HashAlgorithm::SHA256, [](fakeWindows&) {},
       "signer: digest vazio"},
      {"CAPI empty digest", &rsa, false, 0, HashAlgorithm::SHA256, [](fakeWindows&) {},
       "signer: digest vazio"},
      {"CNG zero size", &ec, true, 32, HashAlgorithm::SHA256,
       [](fakeWindows& w) { w.zeroQuerySize = true; },
       "signer: NCryptSignHash informou assinatura vazia"},
      {"CAPI zero size", &rsa, false, 32, HashAlgorithm::SHA256,
       [](fakeWindows& w) { w.zeroQuerySize = true; },
       "signer: CryptSignHash informou assinatura vazia"},
      {"odd ECDSA", &ec, true, 32, HashAlgorithm::SHA256,
       [](fakeWindows& w) { w.trimRawECDSA = 1; },
       "signer: assinatura ECDSA com tamanho invalido (63 bytes)"},
      {"CNG RSA other hash", &rsa, true, 32, static_cast<HashAlgorithm>(9), [](fakeWindows&) {},
       "signer: hash unknown hash value 9 nao suportado no Windows"},
      {"CAPI other hash", &rsa, false, 32, static_cast<HashAlgorithm>(9), [](fakeWindows&) {},
       "signer: hash unknown hash value 9 nao suportado no Windows"},
      {"CAPI short digest", &rsa, false, 31, HashAlgorithm::SHA256, [](fakeWindows&) {},
       "signer: digest com tamanho invalido para SHA-256 (31 bytes, esperados 32)"},
      {"CAPI long digest", &rsa, false, 64, HashAlgorithm::SHA384, [](fakeWindows&) {},
       "signer: digest com tamanho invalido para SHA-384 (64 bytes, esperados 48)"},
      {"CAPI ECDSA key", &ec, false, 32, HashAlgorithm::SHA256, [](fakeWindows&) {},
       "signer: chave EC em provedor CryptoAPI nao suportada"},
      {"CNG Ed25519 key", &ed, true, 32, HashAlgorithm::SHA256, [](fakeWindows&) {},
       "signer: tipo de chave ED25519 nao suportado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeWindows win;
    const bool keyless = c.text.starts_with("signer: CryptAcquireCertificatePrivateKey");
    win.Add(c.cert->der, keyless ? nullptr : c.cert->key.get(), u"p",
            c.cng ? CERT_NCRYPT_KEY_SPEC : AT_SIGNATURE);
    c.tweak(win);
    auto sig = WindowsStoreSigner(0, win.API())
                   .Sign(Ctx(), IDOf(c.cert->der), Digest(c.digestSize), c.hash);
    ASSERT_FALSE(sig);
    EXPECT_EQ(sig.error().Text(), c.text);
    // A digest refused before the provider never becomes a hash object.
    if (c.text.find("digest") != std::string_view::npos) {
      EXPECT_EQ(win.creates, 0);
    }
  }
}

TEST_F(StoreTest, SignatureIsTheSizeTheSigningCallReports) {
  for (bool cng : {false, true}) {
    fakeWindows win;
    win.Add(rsa.der, rsa.key.get(), u"p", cng ? CERT_NCRYPT_KEY_SPEC : AT_SIGNATURE);
    win.shrinkSignature = 1;
    auto sig = WindowsStoreSigner(0, win.API())
                   .Sign(Ctx(), IDOf(rsa.der), Digest(), HashAlgorithm::SHA256);
    ASSERT_TRUE(sig) << sig.error().Text();
    EXPECT_EQ(sig->size(), 255u) << cng;
    // CryptoAPI: the reported bytes are the low-order ones, reversed to the front.
    const base::Bytes full = OpenSSLSign(rsa.key.get(), Digest(), EVP_sha256());
    const base::Bytes want =
        cng ? base::Bytes(full.begin(), full.end() - 1) : base::Bytes(full.begin() + 1, full.end());
    EXPECT_EQ(*sig, want) << cng;
  }
}

}  // namespace
}  // namespace quillory::signer::windows
