// LEA-GCM: Crypto++'s LEA gives the published KS X 3246 answers for each key size, and one-block
// seals match GCM worked out here from that block cipher (counter block = nonce || 2, tag =
// GHASH over the ciphertext and lengths XOR the block of nonce || 1), so the nonce, counter and
// tag are wired as GCM defines them; tampering and key sizes.
#include <cryptopp/lea.h>

#include <gtest/gtest.h>

#include "common/crypto/aead.h"
#include "common/crypto/aead_test_support.h"

namespace tarsel::common::crypto {
namespace {

using testing::FromHex;
using testing::ToHex;

const char kLeaKey[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0f0e1d2c3b4a5968778695a4b3c2d1e0f";

std::vector<uint8_t> LeaBlock(std::span<const uint8_t> key, std::span<const uint8_t> in) {
  CryptoPP::LEA::Encryption lea(key.data(), key.size());
  std::vector<uint8_t> out(16);
  lea.ProcessBlock(in.data(), out.data());
  return out;
}

// Multiplication in GCM's field, bit by bit (the reflected bit order of NIST SP 800-38D).
std::vector<uint8_t> GfMultiply(std::vector<uint8_t> x, const std::vector<uint8_t>& y) {
  std::vector<uint8_t> z(16, 0);
  for (int i = 0; i < 128; ++i) {
    if (y[i / 8] >> (7 - i % 8) & 1)
      for (int j = 0; j < 16; ++j)
        z[j] ^= x[j];
    const bool carry = x[15] & 1;
    for (int j = 15; j > 0; --j)
      x[j] = static_cast<uint8_t>(x[j] >> 1 | x[j - 1] << 7);
    x[0] >>= 1;
    if (carry) x[0] ^= 0xe1;
  }
  return z;
}

TEST(LeaGcm, BlockCipherGivesThePublishedAnswers) {
  struct Answer {
    size_t key_size;
    const char* plain;
    const char* cipher;
  };
  const Answer answers[] = {
      {16, "101112131415161718191a1b1c1d1e1f", "9fc84e3528c6c6185532c7a704648bfd"},
      {24, "202122232425262728292a2b2c2d2e2f", "6fb95e325aad1b878cdcf5357674c6f2"},
      {32, "303132333435363738393a3b3c3d3e3f", "d651aff647b189c13a8900ca27f9e197"},
  };
  const auto key = FromHex(kLeaKey);
  for (const Answer& a : answers)
    EXPECT_EQ(ToHex(LeaBlock(std::span(key).first(a.key_size), FromHex(a.plain))), a.cipher)
        << a.key_size;
}

TEST(LeaGcm, SealsOneBlockAsGcmDefinesIt) {
  const auto all_key = FromHex(kLeaKey);
  const auto nonce = FromHex("cafebabefacedbaddecaf888");
  const auto plain = FromHex("d9313225f88406e5a55909c5aff5269a");
  for (size_t key_size : {16u, 24u, 32u}) {
    SCOPED_TRACE(key_size);
    const auto key = std::span(all_key).first(key_size);
    auto counter = nonce;
    counter.insert(counter.end(), {0, 0, 0, 1});
    const auto tag_mask = LeaBlock(key, counter);
    counter.back() = 2;
    std::vector<uint8_t> expected = LeaBlock(key, counter);
    for (size_t i = 0; i < 16; ++i)
      expected[i] ^= plain[i];
    const auto h = LeaBlock(key, std::vector<uint8_t>(16, 0));
    // GHASH over the one ciphertext block and the length block (no associated data, 128 bits).
    auto ghash = GfMultiply(expected, h);
    ghash[15] ^= 0x80;
    ghash = GfMultiply(ghash, h);
    for (size_t i = 0; i < 16; ++i)
      expected.push_back(ghash[i] ^ tag_mask[i]);

    auto aead = NewLeaGcm(key);
    ASSERT_TRUE(aead);
    std::vector<uint8_t> sealed(plain.size() + (*aead)->Overhead());
    (*aead)->Seal(sealed.data(), nonce, plain);
    EXPECT_EQ(ToHex(sealed), ToHex(expected));
    // In place, as the Shadowsocks chunks seal.
    auto in_place = plain;
    in_place.resize(sealed.size());
    (*aead)->Seal(in_place.data(), nonce, std::span(in_place).first(plain.size()));
    EXPECT_EQ(in_place, sealed);
  }
}

TEST(LeaGcm, RefusesTamperingAndOtherKeySizes) {
  for (size_t size : {16u, 24u, 32u}) {
    auto aead = NewLeaGcm(std::vector<uint8_t>(size, 7));
    ASSERT_TRUE(aead);
    EXPECT_EQ((*aead)->NonceSize(), 12u);
    testing::ExpectTamperingRefused(**aead);
  }
  for (size_t size : {0u, 15u, 31u, 33u}) {
    auto aead = NewLeaGcm(std::vector<uint8_t>(size, 7));
    ASSERT_FALSE(aead);
    EXPECT_EQ(aead.error().text(), "crypto/lea: invalid key size " + std::to_string(size));
  }
}

}  // namespace
}  // namespace tarsel::common::crypto
