// AES-GCM-SIV against the vectors of RFC 8452 (appendices A and C) and against 1,000 random
// cases answered by @noble/ciphers 2.4.0 (tests/oracles/aead_oracle.js).
#include <gtest/gtest.h>

#include "common/crypto/aead.h"
#include "common/crypto/aead_test_support.h"
#include "common/crypto/polyval.h"

namespace tarsel::common::crypto {
namespace {

using testing::FromHex;
using testing::ToHex;

// Both forms (the instruction where this CPU has it, and the integer multiplies) give the
// published example and agree on random keys and messages.
TEST(Polyval, MatchesThePublishedExampleInBothForms) {
  // The hash key is given in byte order, as Polyval takes it.
  const auto h = FromHex("25629347589242761d31f826ba4b757b");
  for (bool hardware : {false, true}) {
    Polyval p(std::span<const uint8_t, 16>(h.data(), 16), hardware);
    // Exactly two 16-byte blocks, so this example involves no padding; the random messages below
    // cover that.
    p.UpdatePadded(FromHex("4f4f95668c83dfb6401762bb2d01a262d1a24ddd2721d006bbe45f20d3c9f362"));
    uint8_t out[16];
    p.Final(out);
    EXPECT_EQ(ToHex(out), "f7a3b47b846119fae5b7866cf5e5b77e") << hardware;
  }
  testing::Xorshift rng;
  for (int i = 0; i < 200; ++i) {
    // Lengths run from 0 to 299, which takes in empty input, short last blocks and runs of many
    // blocks.
    const auto key = rng.Bytes(16), data = rng.Bytes(rng.Next() % 300);
    uint8_t a[16], b[16];
    // The integer form fills a and the hardware form fills b, from the same key and data.
    Polyval pa(std::span<const uint8_t, 16>(key.data(), 16), false);
    Polyval pb(std::span<const uint8_t, 16>(key.data(), 16), true);
    pa.UpdatePadded(data);
    pb.UpdatePadded(data);
    pa.Final(a);
    pb.Final(b);
    ASSERT_EQ(ToHex(a), ToHex(b)) << "case " << i;
  }
}

TEST(AesGcmSiv, SealsThePublishedVectors) {
  // All fields are hex. The sealed string is the ciphertext followed by the 16-byte tag, so with
  // an empty plaintext it is the tag's 32 digits alone.
  struct Vector {
    const char* key;
    const char* nonce;
    const char* aad;
    const char* plain;
    const char* sealed;
  };
  const char* k128 = "01000000000000000000000000000000";
  const char* k256 = "0100000000000000000000000000000000000000000000000000000000000000";
  const char* n = "030000000000000000000000";
  // In the last row the tag begins ffffffff, so the first block is encrypted with counter
  // 0xffffffff and the second with 0. A carry into the fifth byte would change the second half of
  // the ciphertext.
  const Vector vectors[] = {
      {k128, n, "", "", "dc20e2d83f25705bb49e439eca56de25"},
      {k128, n, "", "0100000000000000", "b5d839330ac7b786578782fff6013b815b287c22493a364c"},
      {k128, n, "", "010000000000000000000000",
       "7323ea61d05932260047d942a4978db357391a0bc4fdec8b0d106639"},
      {k128, n, "", "01000000000000000000000000000000",
       "743f7c8077ab25f8624e2e948579cf77303aaf90f6fe21199c6068577437a0c4"},
      {k128, n, "01", "0200000000000000", "1e6daba35669f4273b0a1a2560969cdf790d99759abd1508"},
      {k256, n, "", "", "07f5f4169bbf55a8400cd47ea6fd400f"},
      {k256, n, "", "0100000000000000", "c2ef328e5c71c83b843122130f7364b761e0b97427e3df28"},
      // The counter wraps from 0xffffffff to 0 within the message.
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "",
       "000000000000000000000000000000004db923dc793ee6497c76dcc03a98e108",
       "f3f80f2cf0cb2dd9c5984fcda908456cc537703b5ba70324a6793a7bf218d3ea"
       "ffffffff000000000000000000000000"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(std::string(v.key) + " " + v.plain);
    auto aead = NewAesGcmSiv(FromHex(v.key));
    ASSERT_TRUE(aead);
    const auto plain = FromHex(v.plain), aad = FromHex(v.aad), nonce = FromHex(v.nonce);
    std::vector<uint8_t> sealed(plain.size() + 16);
    (*aead)->Seal(sealed.data(), nonce, plain, aad);
    EXPECT_EQ(ToHex(sealed), v.sealed);
    std::vector<uint8_t> opened(plain.size());
    // Open returns an error that tests false on success, hence ASSERT_FALSE; the next check
    // compares the recovered text.
    ASSERT_FALSE((*aead)->Open(opened.data(), nonce, sealed, aad));
    EXPECT_EQ(opened, plain);
  }
}

TEST(AesGcmSiv, AgreesWithNobleOnRandomCases) {
  // Even cases use 16-byte keys and odd ones 32-byte keys, so the one digest covers both AES-128
  // and AES-256. A change to the sealed output for either size changes it.
  EXPECT_EQ(testing::SealedDigest(
                NewAesGcmSiv, [](int i) { return i % 2 ? 32 : 16; }, 12),
            "d5b1c0bd9ab6f3904907d6034e84d1034cfa309663e1b41e8f9dd31b89febdad");
}

TEST(AesGcmSiv, RefusesTamperingAndOtherKeySizes) {
  for (size_t size : {16u, 32u}) {
    auto aead = NewAesGcmSiv(std::vector<uint8_t>(size, 7));
    ASSERT_TRUE(aead);
    testing::ExpectTamperingRefused(**aead);
  }
  // Covers an empty key, the neighbours 15 and 33 of the accepted sizes, and 24, which plain AES
  // would take.
  for (size_t size : {0u, 15u, 24u, 33u}) {
    auto aead = NewAesGcmSiv(std::vector<uint8_t>(size, 7));
    ASSERT_FALSE(aead);
    // The message is matched in full, including the size that was passed, so rewording it in
    // AesKeySizeError fails here.
    EXPECT_EQ(aead.error().text(), "crypto/aes: invalid key size " + std::to_string(size));
  }
}

}  // namespace
}  // namespace tarsel::common::crypto
