// Deoxys-II-256-128 against answers of @oasisprotocol/deoxysii 0.0.6 (tests/oracles/aead_oracle.js
// for the random cases): fixed cases on the block boundaries of the associated data and the
// message, 1,000 random cases, on both AES round implementations; tampering and key sizes.
#include "common/crypto/deoxys_ii.h"

#include <gtest/gtest.h>

#include "common/crypto/aead_test_support.h"
#include "common/crypto/aegis.h"

namespace tarsel::common::crypto {
namespace {

using testing::FromHex;
using testing::ToHex;

// Values wrap modulo 256, so CountingBytes(3, 0xff) gives ff 00 01, and the texts and nonces of
// the fixed cases can be rebuilt from a length and a first byte.
std::vector<uint8_t> CountingBytes(size_t n, uint8_t first) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<uint8_t>(first + i);
  return b;
}

struct RoundChoice {
  const char* name;
  bool hardware;
};
// GoogleTest finds this by argument-dependent lookup and prints the parameter by its name instead
// of as raw bytes.
void PrintTo(const RoundChoice& c, std::ostream* os) {
  *os << c.name;
}

class DeoxysIIRounds : public ::testing::TestWithParam<RoundChoice> {
 protected:
  void SetUp() override {
    // NewDeoxysII quietly takes the portable round when the CPU lacks the instruction, so without
    // this skip the "instruction" case could pass without running it.
    if (GetParam().hardware && !AegisHardwareSupported())
      GTEST_SKIP() << "no AES round instruction";
  }
  // Dereferences the result unchecked, so the key must be 32 bytes long.
  AeadPtr Make(std::span<const uint8_t> key) { return *NewDeoxysII(key, GetParam().hardware); }
};

INSTANTIATE_TEST_SUITE_P(Rounds, DeoxysIIRounds,
                         ::testing::Values(RoundChoice{"instruction", true},
                                           RoundChoice{"portable", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Key 00..1f, nonce 20..2e; texts count up from 00.
TEST_P(DeoxysIIRounds, SealsTheOracleAnswersOnBlockBoundaries) {
  struct Answer {
    size_t aad, plain;
    const char* sealed;
  };
  // Each answer is the ciphertext followed by the 16-byte tag, in hex: 32 digits for an empty
  // text, 98 for 33 bytes. Lengths of 32 fill two blocks exactly; 33 leaves one byte for the
  // padded final block.
  const Answer answers[] = {
      {0, 0, "f7c5414208b90a9b8de6740ba2fe3ca3"},
      {32, 0, "715e397f1fe714cdd20fed1275614cfe"},
      {0, 32,
       "4fad1459d75a113c99b3d442d86de66d996bc8f726c68fcc18a4a9817b1c32727334c0967af266417f75f95943e"
       "c5967"},
      {33, 33,
       "2880980d21526cba4030eb0d54f137a988601629c762d5ab91db71cf50de1e54ad4a555debb06902bbd9f31066e"
       "8170c8f"},
  };
  auto aead = Make(CountingBytes(32, 0));
  const auto nonce = CountingBytes(15, 0x20);
  for (const Answer& a : answers) {
    const auto aad = CountingBytes(a.aad, 0), plain = CountingBytes(a.plain, 0);
    std::vector<uint8_t> sealed(plain.size() + 16);
    aead->Seal(sealed.data(), nonce, plain, aad);
    EXPECT_EQ(ToHex(sealed), a.sealed) << "aad " << a.aad << ", text " << a.plain;
    std::vector<uint8_t> opened(plain.size());
    // An Error converts to true when it holds a failure, so false here means the message opened.
    EXPECT_FALSE(aead->Open(opened.data(), nonce, sealed, aad));
    EXPECT_EQ(opened, plain);
  }
}

TEST_P(DeoxysIIRounds, AgreesWithTheOracleOnRandomCases) {
  const bool hardware = GetParam().hardware;
  EXPECT_EQ(testing::SealedDigest(
                [hardware](std::span<const uint8_t> key) { return NewDeoxysII(key, hardware); },
                [](int) { return size_t{32}; }, 15),
            "486dee61b8f9068abfa769dc2c3e84271eac2ea3f5e412a7f6bf3c0a29078c68");
}

TEST_P(DeoxysIIRounds, RefusesTampering) {
  testing::ExpectTamperingRefused(*Make(std::vector<uint8_t>(32, 7)));
}

TEST(DeoxysII, RefusesOtherKeySizes) {
  // 31 and 33 sit on either side of the one accepted length; 0 checks that an empty key is refused
  // before any of its bytes are read.
  for (size_t size : {0u, 16u, 31u, 33u}) {
    auto aead = NewDeoxysII(std::vector<uint8_t>(size, 7));
    ASSERT_FALSE(aead);
    EXPECT_EQ(aead.error().text(), "key size error: need 32 bytes");
  }
}

}  // namespace
}  // namespace tarsel::common::crypto
