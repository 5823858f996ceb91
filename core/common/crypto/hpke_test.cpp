// HPKE base mode with DHKEM(X25519, HKDF-SHA256) and HKDF-SHA256: the key schedule of RFC 9180
// appendix A.1 (AES-128-GCM), and for every AEAD the answers of @hpke/core 1.9.0 (with
// @hpke/dhkem-x25519 1.8.0 and @hpke/chacha20poly1305 1.8.0) for the same inputs: the key
// pairs from ikmE and ikmR, two seals with "Count-0" and "Count-1", one export
// (tests/oracles/hpke_oracle.mjs prints them).
#include "common/crypto/hpke.h"

#include <gtest/gtest.h>

#include <string>

namespace tarsel::common::crypto::hpke {
namespace {

// Two digits make one byte, so "45ff" gives 0x45, 0xff. The i + 1 bound leaves out an unpaired
// last digit, and std::stoi throws when a pair does not start with a hex digit.
Bytes Unhex(std::string_view s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
  return out;
}

// Copies the characters without a terminating zero: "Count-0" becomes 7 bytes, which matters
// because these bytes are authenticated exactly as given.
Bytes Text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

const Bytes kIkmE = Unhex("7268600d403fce431561aef583ee1613527cff655c1343f29812e66706df3234");
const Bytes kIkmR = Unhex("6db9df30aa07dd42ee5e8181afdb977e538f5e1fec8a06223f33f7013e525037");
const Bytes kInfo = Text("Ode on a Grecian Urn");
const Bytes kPlaintext = Text("Beauty is truth, truth beauty");

// The empty braces select the default Suite, whose AEAD is AES-128-GCM, so the expected key has 16
// bytes and the base nonce 12.
TEST(HpkeTest, KeyScheduleOfTheStandard) {
  const auto [skE, pkE] = DeriveKeyPair(kIkmE);
  const auto [skR, pkR] = DeriveKeyPair(kIkmR);
  EXPECT_EQ(skE, Unhex("52c4a758a802cd8b936eceea314432798d5baf2d7e9235dc084ab1b9cfa2f736"));
  EXPECT_EQ(pkE, Unhex("37fda3567bdbd628e88668c3c8d7e97d1d1253b6d4ea6d44c150f741f1bf4431"));
  EXPECT_EQ(skR, Unhex("4612c550263fc8ad58375df3f557aac531d26850903e55a9f23f21d8534e8ac8"));
  // Passing skE fixes the ephemeral key. With a fresh one, the key, base nonce and exporter secret
  // would differ on each run and could not be compared with constants.
  auto sender = SetupBaseS({}, pkR, kInfo, skE);
  ASSERT_TRUE(sender);
  const Context& c = sender->second;
  EXPECT_EQ(c.Key(), Unhex("4531685d41d65f03dc48f6b8302c05b0"));
  EXPECT_EQ(c.BaseNonce(), Unhex("56d890e5accaaf011cff4b7d"));
  EXPECT_EQ(c.ExporterSecret(),
            Unhex("45ff1c2e220db587171952c0592d5f5ebe103f1561a2614e38f2ffd47e99e3f8"));
}

TEST(HpkeTest, AgreesWithTheOracleForEveryAead) {
  struct Case {
    uint16_t aead;
    const char* c0;
    const char* c1;
    const char* exported;
  };
  // Each ciphertext has 45 bytes: the 29 bytes of kPlaintext and a 16-byte tag.
  const Case cases[] = {
      {kAes128Gcm,
       "f938558b5d72f1a23810b4be2ab4f84331acc02fc97babc53a52ae8218a355a96d8770ac83d07bea87e13c512a",
       "af2d7e9ac9ae7e270f46ba1f975be53c09f8d875bdc8535458c2494e8a6eab251c03d0c22a56b8ca42c2063b84",
       "e9e43065102c3836401bed8c3c3c75ae46be1639869391d62c61f1ec7af54931"},
      {kAes256Gcm,
       "090b7dc225419f7da9e8b460becfbb96a26c7964d79b8010d397fa838530a32a397b14f5776db19ff5e57734e0",
       "05cbb27ea0f48fa8768a10c9f2f1438233f63104bf68d51abf26f0aae2c62a449d5cf7e8b73791a4e55d79b650",
       "a1f0b0587d1a613ebc7719b3c66272251beccc161f139aeec40ec11053530e26"},
      {kChaCha20Poly1305,
       "8ea67d983d79e40ce96beb55aa70d49b563c686bb5eed2df7479be4a395121d8adc6c5e3563cd7f5290abaf18b",
       "c021e7c3acd85796e6f7dab8611d1814cd2cbf47dbcbe1855227acb966bd0aff1da2e76f1177cd9317738a9137",
       "e53dac9fc4b33aa6987eb1d734ab5de2dd1361312ee5118adc022c60d1a295b4"},
  };
  const auto [skE, pkE] = DeriveKeyPair(kIkmE);
  const auto [skR, pkR] = DeriveKeyPair(kIkmR);
  EXPECT_EQ(pkR, Unhex("3948cfe0ad1ddb695d780e59077195da6c56506b027329794ab02bca80815c4d"));
  for (const auto& c : cases) {
    // Adds the AEAD number to any failure message, since the loop runs the same checks for each
    // case.
    SCOPED_TRACE(c.aead);
    const Suite suite{kDhkemX25519HkdfSha256, kHkdfSha256, c.aead};
    auto sender = SetupBaseS(suite, pkR, kInfo, skE);
    ASSERT_TRUE(sender);
    auto& [enc, s] = *sender;
    // The encapsulated key is the public half of the ephemeral pair, so it must equal the pkE
    // derived from the same ikmE.
    EXPECT_EQ(enc, pkE);
    // The order of the two seals is part of the test: the first uses sequence number 0 and the
    // second 1, and swapping them would change both ciphertexts.
    EXPECT_EQ(s.Seal(Text("Count-0"), kPlaintext), Unhex(c.c0));
    EXPECT_EQ(s.Seal(Text("Count-1"), kPlaintext), Unhex(c.c1));
    // Export is const and leaves the sequence number alone, so its place after the seals does not
    // affect the answer.
    EXPECT_EQ(s.Export(Text("TestContext"), 32), Unhex(c.exported));

    auto recipient = SetupBaseR(suite, enc, skR, kInfo);
    ASSERT_TRUE(recipient);
    // Sequence numbers count on both sides: the second seal opens only second.
    EXPECT_FALSE(recipient->Open(Text("Count-0"), Unhex(c.c1)));
    // This must succeed right after the refused call, which shows that a failed Open does not use
    // up a sequence number.
    auto opened = recipient->Open(Text("Count-0"), Unhex(c.c0));
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, kPlaintext);
    auto second = recipient->Open(Text("Count-1"), Unhex(c.c1));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, kPlaintext);
  }
}

// Covers refusals from both setup functions: an unsupported KDF, an unsupported KEM, and unusable
// public keys.
TEST(HpkeTest, RefusesWhatItCannotRun) {
  const auto [skR, pkR] = DeriveKeyPair(kIkmR);
  EXPECT_FALSE(SetupBaseS({kDhkemX25519HkdfSha256, 0x0002, kAes128Gcm}, pkR, kInfo));
  EXPECT_FALSE(SetupBaseS({0x0010, kHkdfSha256, kAes128Gcm}, pkR, kInfo));
  // A low-order point as the recipient's key gives an all-zero shared secret.
  EXPECT_FALSE(SetupBaseS({}, Bytes(32, 0), kInfo));
  // An X25519 public key has 32 bytes, so a 31-byte encapsulated key is refused.
  EXPECT_FALSE(SetupBaseR({}, Bytes(31, 1), skR, kInfo));
}

}  // namespace
}  // namespace tarsel::common::crypto::hpke
