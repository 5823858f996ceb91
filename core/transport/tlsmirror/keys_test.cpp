#include "transport/tlsmirror/keys.h"

#include <gtest/gtest.h>

#include <string>

#include "common/crypto/aead_test_support.h"
#include "transport/tlsmirror/session_for_test.h"

namespace tarsel::transport::tlsmirror {
namespace {

using common::crypto::testing::ToHex;
using testing::kTestClientRandom;
using testing::kTestPrimaryKey;
using testing::kTestServerRandom;

TEST(TlsMirrorKeys, DecodePrimaryKey) {
  const std::string bad = "tlsmirror primary key must be standard base64 and decode to 32 bytes";
  struct Case {
    std::string text;
    std::string error;  // empty: decodes to the bytes 00..1f
  } cases[] = {
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", ""},  {"", "missing tlsmirror primary key"},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", bad},   // "=" left out
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", bad},  // 31 bytes
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g", bad},  // 33 bytes
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-_", bad},  // URL-safe alphabet
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh_=", bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto key = DecodePrimaryKey(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(key.ok()) << key.error().text();
      EXPECT_EQ(*key, kTestPrimaryKey);
    } else {
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(key.error().text(), c.error);
    }
  }
}

// Expected values from `openssl kdf -keylen N -kdfopt digest:SHA256 -kdfopt mode:EXPAND_ONLY
// -kdfopt hexkey:<secret> -kdfopt info:<label><suffix> HKDF`, secret 00..5f (00..1f for the
// secondary key). The info is label and suffix with nothing between them.
TEST(TlsMirrorKeys, DerivationsMatchHkdfExpand) {
  for (auto [suffix, key, mask, wkey, wnonce] : {
           std::tuple{kClientToServer, "69326ee3c6e26f1365eb052632080de6",
                      "fa8e4c17cda9f487f343b0fa",
                      "4efb1a2b330aedcd6e548249daa749e7692a75d731aac845c35f91109872a7e8",
                      "4ac0b8093fd9e78a6fcfb8a2346cc0859b52bdf771357525"},
           std::tuple{kServerToClient, "10b923c371c4b05cb7c5cb727ead5df2",
                      "1606fcbb16f5a27986b11261",
                      "23d861bdf76e150dc5e56367619fc1cfa5c61da7bd32ab0ad1086541bf06ea51",
                      "7fc467c3594472966d198722b3bb17d42ccafb89c08dfb38"},
       }) {
    SCOPED_TRACE(std::string(suffix));
    auto record =
        DeriveEncryptionKey(kTestPrimaryKey, suffix, kTestClientRandom, kTestServerRandom);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(ToHex(record->key), key);
    EXPECT_EQ(ToHex(record->nonce_mask), mask);
    auto watermark = DeriveSequenceWatermarkingKey(kTestPrimaryKey, suffix, kTestClientRandom,
                                                   kTestServerRandom);
    ASSERT_TRUE(watermark.ok());
    EXPECT_EQ(ToHex(watermark->key), wkey);
    EXPECT_EQ(ToHex(watermark->nonce), wnonce);
  }

  auto id = DeriveEnrollmentServerIdentifier(kTestPrimaryKey);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(ToHex(*id), "870c2dcd2971f984775bb2912cf167ee");
  auto request = DeriveEnrollmentRequestKey(kTestPrimaryKey, kTestClientRandom, kTestServerRandom);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(ToHex(request->key), "63d83de422266b5995c45387918aecc8");
}

TEST(TlsMirrorKeys, EveryDerivationRefusesAPrimaryKeyOfTheWrongSize) {
  for (size_t size : {0, 31, 33}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> key(size, 7);
    const std::string want = "tlsmirror: invalid primary key size";
    EXPECT_EQ(DeriveEncryptionKey(key, kClientToServer, kTestClientRandom, kTestServerRandom)
                  .error()
                  .text(),
              want);
    EXPECT_EQ(
        DeriveSequenceWatermarkingKey(key, kClientToServer, kTestClientRandom, kTestServerRandom)
            .error()
            .text(),
        want);
    EXPECT_EQ(DeriveSecondaryKey(key, "x").error().text(), want);
  }
}

}  // namespace
}  // namespace tarsel::transport::tlsmirror
