// Ascon-128 and Ascon-128a (v1.2) against entries of the NIST lightweight-cryptography
// final-round answer files, and their own properties: the tag covers every input, and each
// rate's block boundaries (empty, short, exact, long) round-trip.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/crypto/aead.h"
#include "common/crypto/aead_test_support.h"

namespace tarsel::common::crypto {
namespace {

using testing::FromHex;
using testing::ToHex;

struct Variant {
  const char* name;
  Result<AeadPtr> (*make)(std::span<const uint8_t>);
};
const Variant kVariants[] = {{"Ascon-128", NewAscon128}, {"Ascon-128a", NewAscon128a}};

// Entries of the answer files: key and nonce 00..0f; Count 1 (nothing), Count 2 (associated
// data 00), Count 34 (plaintext 00).
TEST(Ascon, SealsThePublishedAnswers) {
  struct Answer {
    Result<AeadPtr> (*make)(std::span<const uint8_t>);
    const char* aad;
    const char* plain;
    const char* sealed;
  };
  const Answer answers[] = {
      {NewAscon128, "", "", "e355159f292911f794cb1432a0103a8a"},
      {NewAscon128, "00", "", "944df887cd4901614c5dedbc42fc0da0"},
      {NewAscon128, "", "00", "bc18c3f4e39eca7222490d967c79bffc92"},
      {NewAscon128a, "", "", "7a834e6f09210957067b10fd831f0078"},
      {NewAscon128a, "00", "", "af3031b07b129ec84153373ddcaba528"},
      {NewAscon128a, "", "00", "6e652b55bfdc8cad2ec43815b1666b1a3a"},
  };
  const auto key = FromHex("000102030405060708090a0b0c0d0e0f");
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.sealed);
    auto aead = a.make(key);
    ASSERT_TRUE(aead);
    const auto aad = FromHex(a.aad), plain = FromHex(a.plain);
    std::vector<uint8_t> sealed(plain.size() + 16);
    (*aead)->Seal(sealed.data(), key, plain, aad);
    EXPECT_EQ(ToHex(sealed), a.sealed);
    std::vector<uint8_t> opened(plain.size());
    ASSERT_FALSE((*aead)->Open(opened.data(), key, sealed, aad));
    EXPECT_EQ(opened, plain);
  }
}

TEST(Ascon, RoundTripsAcrossBlockBoundariesAndRefusesTampering) {
  testing::Xorshift rng;
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    const auto key = rng.Bytes(16);
    auto aead = v.make(key);
    ASSERT_TRUE(aead);
    testing::ExpectTamperingRefused(**aead);
    std::vector<std::string> seen;
    for (size_t aad_len : {0u, 1u, 7u, 8u, 9u, 16u, 17u, 40u}) {
      for (size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 32u, 33u, 1000u}) {
        const auto nonce = rng.Bytes(16), aad = rng.Bytes(aad_len), plain = rng.Bytes(len);
        std::vector<uint8_t> sealed(len + 16);
        (*aead)->Seal(sealed.data(), nonce, plain, aad);
        std::vector<uint8_t> opened(len);
        ASSERT_FALSE((*aead)->Open(opened.data(), nonce, sealed, aad)) << aad_len << "/" << len;
        EXPECT_EQ(opened, plain) << aad_len << "/" << len;
        seen.push_back(ToHex(sealed));
      }
    }
    // Padding keeps lengths apart: no two sealed outputs agree.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  }
  // Empty associated data and one zero byte of it are different messages.
  auto aead = NewAscon128(std::vector<uint8_t>(16));
  ASSERT_TRUE(aead);
  const std::vector<uint8_t> nonce(16), zero(1);
  uint8_t a[16], b[16];
  (*aead)->Seal(a, nonce, {}, {});
  (*aead)->Seal(b, nonce, {}, zero);
  EXPECT_NE(ToHex(a), ToHex(b));
  EXPECT_EQ(NewAscon128a(std::vector<uint8_t>(32)).error().text(), "key size error: need 16 bytes");
}

}  // namespace
}  // namespace tarsel::common::crypto
