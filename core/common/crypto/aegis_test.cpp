// AEGIS-128L and AEGIS-256 against the CFRG draft's vectors and against 1,000 random cases per
// variant answered by libsodium-wrappers 0.8.4 (tests/oracles/aead_oracle.js), on both the AES
// instruction and the portable round.
#include <gtest/gtest.h>

#include "common/crypto/aead_test_support.h"
#include "common/crypto/aegis.h"
#include "common/crypto/errors.h"

namespace tarsel::common::crypto {
namespace {

using testing::FromHex;
using testing::ToHex;

// Checks the round alone, so a mistake in the S-box, row shift or column mix shows here apart from
// mistakes in the state update.
TEST(Aegis, PortableAesRoundMatchesTheDraft) {
  const auto in = FromHex("000102030405060708090a0b0c0d0e0f");
  const auto rk = FromHex("101112131415161718191a1b1c1d1e1f");
  uint8_t out[16];
  AesRoundPortable(in.data(), rk.data(), out);
  EXPECT_EQ(ToHex(out), "7a7b4e5638782546a8c0477a3b813f43");
}

// The hardware entries fall back to the portable round on a CPU without AES instructions.
const bool kPaths[] = {false, true};

TEST(Aegis, SealsTheDraftVectors) {
  // One ciphertext serves both tag lengths, because the tag size matters only after the text has
  // been processed. tag128 and tag256 are named by bits: 16 and 32 bytes.
  struct Vector {
    AegisVariant variant;
    const char* key;
    const char* nonce;
    const char* aad;
    const char* plain;
    const char* cipher;
    const char* tag128;
    const char* tag256;
  };
  const char* k128 = "10010000000000000000000000000000";
  const char* n128 = "10000200000000000000000000000000";
  const char* k256 = "1001000000000000000000000000000000000000000000000000000000000000";
  const char* n256 = "1000020000000000000000000000000000000000000000000000000000000000";
  // The 16-byte text is half a unit for AEGIS-128L, so it takes the padded path, and exactly one
  // unit for AEGIS-256.
  const Vector vectors[] = {
      {AegisVariant::k128L, k128, n128, "", "00000000000000000000000000000000",
       "c1c0e58bd913006feba00f4b3cc3594e", "abe0ece80c24868a226a35d16bdae37a",
       "25835bfbb21632176cf03840687cb968cace4617af1bd0f7d064c639a5c79ee4"},
      {AegisVariant::k256, k256, n256, "", "00000000000000000000000000000000",
       "754fc3d8c973246dcc6d741412a4b236", "3fe91994768b332ed7f570a19ec5896e",
       "1181a1d18091082bf0266f66297d167d2e68b845f61a3b0527d31fc7b7b89f13"},
  };
  for (bool hardware : kPaths) {
    for (const Vector& v : vectors) {
      SCOPED_TRACE(std::string(v.key) + (hardware ? " hardware" : " portable"));
      const auto key = FromHex(v.key), nonce = FromHex(v.nonce), aad = FromHex(v.aad),
                 plain = FromHex(v.plain);
      for (size_t tag_size : {16u, 32u}) {
        auto aead = NewAegis(v.variant, key, tag_size, hardware);
        ASSERT_TRUE(aead);
        std::vector<uint8_t> sealed(plain.size() + tag_size);
        (*aead)->Seal(sealed.data(), nonce, plain, aad);
        // Sealed output is the ciphertext followed by the tag: 16 + 16 bytes give 64 hex digits,
        // 16 + 32 bytes give 96.
        EXPECT_EQ(ToHex(sealed), std::string(v.cipher) + (tag_size == 16 ? v.tag128 : v.tag256));
        std::vector<uint8_t> opened(plain.size());
        ASSERT_FALSE((*aead)->Open(opened.data(), nonce, sealed, aad));
        EXPECT_EQ(opened, plain);
      }
    }
  }
}

TEST(Aegis, AgreesWithLibsodiumOnRandomCases) {
  // key also serves as the nonce length below, since the two are equal in both variants: 16 and
  // 16, or 32 and 32.
  struct Case {
    AegisVariant variant;
    size_t key;
    const char* digest;
  };
  const Case cases[] = {
      {AegisVariant::k128L, 16, "3a71a3412fd5e299a30b865bed46d30403a86b4daf3e8c8687e4f782f0ed25e3"},
      {AegisVariant::k256, 32, "202e034ac340be10c725c395cf92ada241cbfa86c7a535e5f4775679ed174e83"},
  };
  // Both paths are held to the same digests, which also shows that the two round implementations
  // agree with each other.
  for (bool hardware : kPaths) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.key) + (hardware ? " hardware" : " portable"));
      // libsodium's AEGIS tags are 32 bytes long.
      auto make = [&](std::span<const uint8_t> key) {
        return NewAegis(c.variant, key, 32, hardware);
      };
      // SealedDigest also opens each case. When one fails it returns a message in place of the
      // digest, so the mismatch printed here says which case it was.
      EXPECT_EQ(testing::SealedDigest(
                    make, [&](int) { return c.key; }, c.key),
                c.digest);
    }
  }
}

TEST(Aegis, RefusesTamperingAndWrongSizes) {
  for (bool hardware : kPaths) {
    for (auto variant : {AegisVariant::k128L, AegisVariant::k256}) {
      for (size_t tag_size : {16u, 32u}) {
        const size_t key_size = variant == AegisVariant::k128L ? 16 : 32;
        auto aead = NewAegis(variant, std::vector<uint8_t>(key_size, 7), tag_size, hardware);
        ASSERT_TRUE(aead);
        // The helper's 36-byte text ends in a 4-byte unit at either rate (32 + 4, or 16 + 16 + 4),
        // and its 3 bytes of associated data are a partial unit too, so padding is covered in both
        // variants.
        testing::ExpectTamperingRefused(**aead);
      }
    }
  }
  // Each variant is given the other's key length, which must be refused rather than cut or padded.
  EXPECT_EQ(NewAegis128L(std::vector<uint8_t>(32)).error().text(), "key size error: need 16 bytes");
  EXPECT_EQ(NewAegis256(std::vector<uint8_t>(16)).error().text(), "key size error: need 32 bytes");
  // The key length is right here, so the refusal can only come from the 24-byte tag size.
  EXPECT_FALSE(NewAegis(AegisVariant::k256, std::vector<uint8_t>(32), 24, false));
  auto aead = NewAegis128L(std::vector<uint8_t>(16));
  ASSERT_TRUE(aead);
  // The short factory functions fix the tag at 16 bytes, unlike the 32 used against libsodium
  // above.
  EXPECT_EQ((*aead)->NonceSize(), 16u);
  EXPECT_EQ((*aead)->Overhead(), 16u);
}

}  // namespace
}  // namespace tarsel::common::crypto
