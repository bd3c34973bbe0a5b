#include "signer/ncrypt_codes.h"

#include <gtest/gtest.h>
#include <openssl/ecdsa.h>

#include "x509/openssl.h"
#include "x509/testing.h"

namespace quillory::signer {
namespace {

std::error_code WinErr(std::uint32_t code) {
  return {static_cast<int>(code), std::system_category()};
}

TEST(CancelCodes, SigningAndCAPISigningTables) {
  const struct {
    std::uint32_t code;
    bool signing, capiSign;
  } cases[] = {
      {0x8010006E, true, true},   {0x800704C7, true, true},   {0x000004C7, true, true},
      {0x80090036, true, true},   {0x0000065B, false, true},  {0x00000000, false, false},
      {0x80090016, false, false}, {0x8010006F, false, false}, {0x000004C6, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isSigningCancel(c.code), c.signing) << std::hex << c.code;
    EXPECT_EQ(isCAPISignCancel(c.code), c.capiSign) << std::hex << c.code;
  }
}

TEST(ErrorMapping, EveryCodeAtEveryCall) {
  EXPECT_EQ(windowsErrorCode(WinErr(0x8010006E)), 0x8010006Eu);
  EXPECT_EQ(windowsErrorCode(std::make_error_code(std::errc::io_error)), 0u);

  EXPECT_TRUE(ncryptError(0));
  const struct {
    std::uint32_t code;
    std::string ncrypt, create, signQuery, sign;  // "" stands for ErrUserCancelled itself
  } cases[] = {
      {0x8010006E, "", "", "", "signer: user cancelled the operation (CryptSignHash 0x8010006E)"},
      {0x800704C7, "", "", "", "signer: user cancelled the operation (CryptSignHash 0x800704C7)"},
      {0x000004C7, "", "", "", "signer: user cancelled the operation (CryptSignHash 0x000004C7)"},
      {0x80090036, "", "", "", "signer: user cancelled the operation (CryptSignHash 0x80090036)"},
      {0x0000065B, "signer: NCryptSignHash: 0x0000065B", "signer: CryptCreateHash: 0x0000065B",
       "signer: CryptSignHash: 0x0000065B",
       "signer: user cancelled the operation (CryptSignHash 0x0000065B)"},
      {0x80090016, "signer: NCryptSignHash: 0x80090016", "signer: CryptCreateHash: 0x80090016",
       "signer: CryptSignHash: 0x80090016", "signer: CryptSignHash: 0x80090016"},
      {0x00000057, "signer: NCryptSignHash: 0x00000057", "signer: CryptCreateHash: 0x00000057",
       "signer: CryptSignHash: 0x00000057", "signer: CryptSignHash: 0x00000057"},
  };
  auto check = [](const base::Error& err, const std::string& want, std::uint32_t code) {
    if (want.empty()) {
      EXPECT_TRUE(err.SameAs(ErrUserCancelled())) << std::hex << code << ": " << err.Text();
    } else {
      EXPECT_EQ(err.Text(), want);
      EXPECT_EQ(err.Is(ErrUserCancelled()), want.find("user cancelled") != std::string::npos);
    }
  };
  for (const auto& c : cases) {
    auto status = ncryptError(static_cast<std::int32_t>(c.code));
    ASSERT_FALSE(status);
    check(status.error(), c.ncrypt, c.code);
    check(capiError("CryptCreateHash", WinErr(c.code)), c.create, c.code);
    check(capiError("CryptSignHash", WinErr(c.code)), c.signQuery, c.code);
    check(capiSignError(WinErr(c.code)), c.sign, c.code);
  }
}

TEST(HashTables, NamesAndIdentifiersOfTheThreeAndAnErrorForOthers) {
  const struct {
    HashAlgorithm hash;
    const char* cng;
    std::uint32_t capi;
    std::size_t size;
  } cases[] = {
      {HashAlgorithm::SHA256, "SHA256", 0x800C, 32},
      {HashAlgorithm::SHA384, "SHA384", 0x800D, 48},
      {HashAlgorithm::SHA512, "SHA512", 0x800E, 64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cngHashAlgorithm(c.hash).value(), c.cng);
    EXPECT_EQ(capiHashAlgID(c.hash).value(), c.capi);
    EXPECT_EQ(hashDigestSize(c.hash), c.size);
  }
  const auto other = static_cast<HashAlgorithm>(7);
  EXPECT_EQ(cngHashAlgorithm(other).error().Text(),
            "signer: hash unknown hash value 7 nao suportado no Windows");
  EXPECT_EQ(capiHashAlgID(other).error().Text(),
            "signer: hash unknown hash value 7 nao suportado no Windows");
  EXPECT_EQ(hashDigestSize(other), 0u);
}

base::Bytes Hex(std::string_view hex) {
  base::Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(EcdsaRawToDER, ShortestIntegersWithSignPadding) {
  const struct {
    std::string_view raw, der;
  } cases[] = {
      {"0102", "3006020101020102"},
      {"80ff", "300802020080020200ff"},  // top bit set: a leading zero
      {"00010000", "3006020101020100"},  // leading zeros go; zero is one 0x00 byte
      {"0000007f", "300602010002017f"},
      {"00800080", "30080202008002020080"},
  };
  for (const auto& c : cases) {
    auto der = ecdsaRawToDER(Hex(c.raw));
    ASSERT_TRUE(der) << c.raw;
    EXPECT_EQ(base::HexLower(*der), c.der) << c.raw;
  }
  for (std::size_t size : {0u, 1u, 63u}) {
    auto der = ecdsaRawToDER(base::Bytes(size, 0x42));
    ASSERT_FALSE(der);
    EXPECT_EQ(der.error().Text(),
              "signer: assinatura ECDSA com tamanho invalido (" + std::to_string(size) + " bytes)");
  }
}

TEST(EcdsaRawToDER, LongHalvesUseLongLengthsAndVerify) {
  // A P-521 signature: 66-byte halves make a body longer than 127 bytes.
  x509::EvpPkeyPtr key(EVP_EC_gen("P-521"));
  ASSERT_TRUE(key);
  const base::Bytes digest(64, 0x5A);
  x509::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  std::size_t size = 0;
  ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  ASSERT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &size, digest.data(), digest.size()), 1);
  base::Bytes der(size);
  ASSERT_EQ(EVP_PKEY_sign(ctx.get(), der.data(), &size, digest.data(), digest.size()), 1);
  der.resize(size);

  // Back to CNG's form, then through the conversion: OpenSSL must accept the result.
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(sig, nullptr);
  base::Bytes raw(132);
  ASSERT_EQ(BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 66), 66);
  ASSERT_EQ(BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 66, 66), 66);
  ECDSA_SIG_free(sig);

  auto converted = ecdsaRawToDER(raw);
  ASSERT_TRUE(converted);
  EXPECT_EQ(*converted, der);
  ASSERT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_verify(ctx.get(), converted->data(), converted->size(), digest.data(),
                            digest.size()),
            1);
}

TEST(ReverseBytes, MirrorsAnyLength) {
  EXPECT_EQ(reverseBytes({}), base::Bytes{});
  EXPECT_EQ(reverseBytes(base::Bytes{7}), base::Bytes{7});
  EXPECT_EQ(reverseBytes(base::Bytes{1, 2, 3, 4}), (base::Bytes{4, 3, 2, 1}));
}

TEST(KeyTypeName, NamesTheKeyType) {
  using x509::KeyType;
  EXPECT_EQ(keyTypeName(*x509::testing::Root("ec", KeyType::ECDSA).cert), "EC");
  EXPECT_EQ(keyTypeName(*x509::testing::Root("ed", KeyType::Ed25519).cert), "ED25519");
  EXPECT_EQ(keyTypeName(*x509::testing::Root("rsa", KeyType::RSA).cert), "RSA");
}

}  // namespace
}  // namespace quillory::signer
