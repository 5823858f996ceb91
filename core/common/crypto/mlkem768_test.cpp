// ML-KEM-768 against answers of @noble/post-quantum 0.8.0 (FIPS 203): key pairs from fixed
// seeds, encapsulation with a fixed message, and the implicit-rejection secret of a damaged
// ciphertext (tests/oracles/mlkem_oracle.mjs prints them); then round trips with fresh keys, and
// the input checks.
#include "common/crypto/mlkem768.h"

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <string>

namespace tarsel::common::crypto {
namespace {

std::string MlkemHex(std::span<const uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t x : b) {
    out += digits[x >> 4];
    out += digits[x & 15];
  }
  return out;
}

std::string Sha256(std::span<const uint8_t> b) {
  uint8_t d[32];
  SHA256(b.data(), b.size(), d);
  return MlkemHex(d);
}

// Made by: ml_kem768.keygen(seed) with seed[i] = (7i + 31s + 1) mod 256 (d, then z), and
// encapsulate(ek, m) with m[i] = (13i + 5s + 3) mod 256; "rejected" decapsulates the
// ciphertext with bit 0 of byte 5 flipped. Keys and ciphertexts are given by their SHA-256.
struct MlkemVector {
  int s;
  const char* ek;
  const char* dk;
  const char* ct;
  const char* ss;
  const char* rejected;
};
const MlkemVector kMlkemVectors[] = {
    {0, "7e15f7c17db9bc5ad298e8e9d4c4b6829a3f76c1dd0b4c00032fdefb00a66226",
     "16c0fa6415fde971e0de666aa85f554a92d9717b8eb923e43ee0b775abedfdd9",
     "5be81ea57d28edd979a2441a3386c9253860d9dda44dd454e51b839e42782d7b",
     "8ef7d0b148b8c82448707e2d1480e4011ea97248819a182a2d8496c2ca6e219f",
     "2ced6451962a69ee85d64412df608e880063efd4041d23f5d608648d21fea765"},
    {1, "b46595627189c9dcabb297070d87f2c87893d744b02bfd46792bbd52a24faf86",
     "d54deca1d561934f2675c1e24a3becf15076db1eb3098d6798826dc4d059f81a",
     "270d74183f2ecae2b8394de22f83fd80a63353c8069cd31c4cfc766e26532ac5",
     "78a0f1b97d6e102c76b048bd4950aabe440ad0bdc592dcc669d4dad34ae627b9",
     "1e628e351d2bb01efcd8bd38f58dd1dc3b8b4dcaa8dca189f483f31821e8b830"},
    {2, "8b3a8839115cd2f70629b5cf2c679e194bccdcd15e0e52dd4e23bb7ead1c37f0",
     "33e71fdfe2c29acac46ba06dbc4df5e874f632d5a95f79a84f1fafa855fc8f8a",
     "8284ff5827ac9feb8db866080bdea39016ac842dcf3d64dbf4a9a5d454cfb148",
     "e167611985578faac55e36f14a76c28d48d5364762c191fd60d59762fc9f68f0",
     "d1d6717d10c3faa836e8ce0f3d89c7c6a5c5fb2145b60d5708645a4c208907d6"},
};

TEST(MlKem768, AgreesWithTheReference) {
  for (const auto& v : kMlkemVectors) {
    SCOPED_TRACE(v.s);
    std::array<uint8_t, 64> seed;
    std::array<uint8_t, 32> m;
    for (int i = 0; i < 64; ++i)
      seed[i] = static_cast<uint8_t>(i * 7 + v.s * 31 + 1);
    for (int i = 0; i < 32; ++i)
      m[i] = static_cast<uint8_t>(i * 13 + v.s * 5 + 3);
    auto pair = MlKem768KeyFromSeed(std::span<const uint8_t, 32>(seed.data(), 32),
                                    std::span<const uint8_t, 32>(seed.data() + 32, 32));
    EXPECT_EQ(Sha256(pair.encapsulation_key), v.ek);
    EXPECT_EQ(Sha256(pair.decapsulation_key), v.dk);
    auto enc = MlKem768Encapsulate(pair.encapsulation_key, m);
    ASSERT_TRUE(enc.ok());
    EXPECT_EQ(Sha256(enc->ciphertext), v.ct);
    EXPECT_EQ(MlkemHex(enc->shared_secret), v.ss);
    auto dec = MlKem768Decapsulate(pair.decapsulation_key, enc->ciphertext);
    ASSERT_TRUE(dec.ok());
    EXPECT_EQ(MlkemHex(*dec), v.ss);
    std::vector<uint8_t> bad = enc->ciphertext;
    bad[5] ^= 1;
    auto rejected = MlKem768Decapsulate(pair.decapsulation_key, bad);
    ASSERT_TRUE(rejected.ok());
    EXPECT_EQ(MlkemHex(*rejected), v.rejected);
  }
}

TEST(MlKem768, FreshKeysRoundTripAndInputsAreChecked) {
  for (int i = 0; i < 20; ++i) {
    auto pair = MlKem768GenerateKey();
    ASSERT_EQ(pair.encapsulation_key.size(), kMlKem768EncapsulationKeySize);
    ASSERT_EQ(pair.decapsulation_key.size(), kMlKem768DecapsulationKeySize);
    auto enc = MlKem768Encapsulate(pair.encapsulation_key);
    ASSERT_TRUE(enc.ok());
    EXPECT_EQ(enc->ciphertext.size(), kMlKem768CiphertextSize);
    EXPECT_EQ(*MlKem768Decapsulate(pair.decapsulation_key, enc->ciphertext), enc->shared_secret);
  }
  auto pair = MlKem768GenerateKey();
  // A coefficient of q or more (here 0xfff in the first one) fails the modulus check.
  std::vector<uint8_t> ek = pair.encapsulation_key;
  ek[0] = 0xff;
  ek[1] |= 0x0f;
  EXPECT_EQ(MlKem768Encapsulate(ek).error().text(), "mlkem: invalid encapsulation key");
  ek.pop_back();
  EXPECT_EQ(MlKem768Encapsulate(ek).error().text(), "mlkem: invalid encapsulation key");
  auto enc = MlKem768Encapsulate(pair.encapsulation_key);
  std::vector<uint8_t> dk = pair.decapsulation_key;
  dk[1500] ^= 1;  // inside the copy of ek: the stored hash no longer matches
  EXPECT_EQ(MlKem768Decapsulate(dk, enc->ciphertext).error().text(),
            "mlkem: invalid decapsulation key");
  std::vector<uint8_t> short_ct(enc->ciphertext.begin(), enc->ciphertext.end() - 1);
  EXPECT_EQ(MlKem768Decapsulate(pair.decapsulation_key, short_ct).error().text(),
            "mlkem: invalid ciphertext");
}

}  // namespace
}  // namespace tarsel::common::crypto
