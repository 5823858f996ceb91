/*
 * Runs the public functions of ed25519_keys.h against a published key pair and a table of
 * malformed keys. The accepted forms, single scalar and split pair, must all lead to the same
 * point; the refusals are matched by their full error text, so rewording a message breaks these
 * tests.
 */
#include "transport/sudoku/crypto/ed25519_keys.h"

#include <gtest/gtest.h>

namespace tarsel::transport::sudoku::crypto {
namespace {

// RFC 8032 section 7.1, test 1: the secret key's scalar (SHA-512, clamped, reduced) and its
// public key.
constexpr std::string_view kScalar =
    "7c2cac12e69be96ae9065065462385e8fcff2768d980c0a3a520f006904de90f";
constexpr std::string_view kPublic =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view kZero =
    "0000000000000000000000000000000000000000000000000000000000000000";

TEST(Ed25519KeysTest, ScalarsAndSplitPairsGiveThePublicPoint) {
  auto single = RecoverPublicKey(kScalar);
  ASSERT_TRUE(single) << single.error().text();
  EXPECT_EQ(EncodePoint(*single), kPublic);

  // Two halves of 64 digits make 128 digits, which decode to the 64 bytes of the split form.
  std::string split = std::string(kScalar) + std::string(kZero);
  auto pair = RecoverPublicKey(split);
  ASSERT_TRUE(pair) << pair.error().text();
  EXPECT_EQ(EncodePoint(*pair), kPublic);
  std::string upper = split;
  for (char& c : upper)
    c = static_cast<char>(toupper(c));
  EXPECT_EQ(EncodePoint(*RecoverPublicKey(upper)), kPublic);

  // r + k = the scalar: 1 and scalar - 1 split it another way.
  std::string one = "01" + std::string(62, '0');
  // Scalars are little-endian, so the first byte is the lowest: 7c - 1 = 7b needs no borrow, and
  // adding the 01 of the other half gives the scalar back.
  std::string minus_one = "7b" + std::string(kScalar.substr(2));
  auto other = RecoverPublicKey(minus_one + one);
  ASSERT_TRUE(other) << other.error().text();
  EXPECT_EQ(EncodePoint(*other), kPublic);

  // IsValidPoint takes raw bytes, so the text is parsed two digits at a time: "d7" becomes 215.
  uint8_t pub[32];
  for (int i = 0; i < 32; ++i)
    pub[i] = static_cast<uint8_t>(std::stoi(std::string(kPublic.substr(2 * i, 2)), nullptr, 16));
  EXPECT_TRUE(IsValidPoint(pub));
}

TEST(Ed25519KeysTest, RefusesWhatIsNoKey) {
  // The group order itself is not canonical.
  std::string order = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
  // 66 digits decode to 33 bytes, a wrong length; 63 digits and a "z" have an even length, so the
  // bad digit is what gets reported.
  struct Case {
    std::string hex, error;
  } cases[] = {
      {std::string(66, 'a'), "invalid key length: must be 32 bytes (Master) or 64 bytes (Split)"},
      {"abc", "invalid hex: encoding/hex: odd length hex string"},
      {std::string(63, 'a') + "z", "invalid hex: encoding/hex: invalid byte"},
      {order, "invalid scalar: edwards25519: invalid scalar encoding"},
      {order + std::string(kZero), "invalid scalar r: edwards25519: invalid scalar encoding"},
      {std::string(kZero) + order, "invalid scalar k: edwards25519: invalid scalar encoding"},
  };
  for (const auto& c : cases) {
    auto p = RecoverPublicKey(c.hex);
    ASSERT_FALSE(p) << c.hex;
    EXPECT_EQ(p.error().text(), c.error);
  }
}

}  // namespace
}  // namespace tarsel::transport::sudoku::crypto
