/*
 * Checks the round-reduced cipher and the AEAD built on it against fixed answers and OpenSSL, then
 * checks how the AEAD handles altered input, shared buffers and a wrong key size. The cipher is
 * tested directly through ChaChaXor, at 8 rounds with a known stream and at 20 rounds beside
 * OpenSSL. The AEAD tests go through NewChacha8Poly1305, with Seal output feeding Open. Random
 * inputs come from a fixed-seed generator, so each run repeats the same cases.
 */
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/crypto/aead.h"
#include "common/crypto/chacha.h"
#include "common/crypto/errors.h"

namespace tarsel::common::crypto {
namespace {

std::string Chacha8Hex(std::span<const uint8_t> b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += kDigits[x >> 4];
    s += kDigits[x & 15];
  }
  return s;
}

std::vector<uint8_t> AsciiBytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// xorshift32 from 0x9E3779B9, the generator the oracle answers below were made with.
class Xorshift {
 public:
  // A nonzero state never becomes zero under these shifts, so the sequence can't get stuck.
  uint32_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return s_;
  }
  // Takes one Next call per byte and keeps its low 8 bits, so every length drawn shifts all later
  // values.
  std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> b(n);
    for (auto& x : b)
      x = static_cast<uint8_t>(Next());
    return b;
  }

 private:
  uint32_t s_ = 0x9E3779B9;
};

TEST(ChaCha, EightRoundsMatchThePublishedZeroKeyStream) {
  // ChaCha8, 256-bit zero key, zero nonce, block 0 (the ChaCha test-vector draft, case 1).
  const std::array<uint8_t, 32> key{};
  const std::array<uint8_t, 12> nonce{};
  // The buffer starts as zeros, so encrypting it in place leaves the bare key stream to compare.
  std::vector<uint8_t> out(64);
  ChaChaXor(8, key, nonce, 0, out.data(), out.data(), out.size());
  EXPECT_EQ(Chacha8Hex(out),
            "3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e"
            "984ce172b9216f419f445367456d5619314a42a3da86b001387bfdb80e0cfe42");
}

// Twenty rounds must be OpenSSL's ChaCha20 byte for byte: this pins the state layout (counter,
// nonce) and the block stepping across lengths that end inside a block.
TEST(ChaCha, TwentyRoundsAgreeWithOpenSsl) {
  Xorshift rng;
  // The lengths cover no data, a partial block, one byte either side of a full block, and longer
  // runs with a tail: 200 is three blocks and 8 bytes, 4097 is 64 blocks and 1 byte.
  for (size_t len : {0u, 1u, 63u, 64u, 65u, 200u, 4097u}) {
    const auto key = rng.Bytes(32);
    const auto nonce = rng.Bytes(12);
    // Staying below 1000 keeps the block counter far from wrapping at any of these lengths.
    const uint32_t counter = rng.Next() % 1000;
    const auto input = rng.Bytes(len);
    std::vector<uint8_t> ours(len);
    ChaChaXor(20, std::span<const uint8_t, 32>(key.data(), 32),
              std::span<const uint8_t, 12>(nonce.data(), 12), counter, input.data(), ours.data(),
              len);
    // OpenSSL's 16-byte IV is the little-endian counter followed by the nonce.
    uint8_t iv[16] = {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8),
                      static_cast<uint8_t>(counter >> 16), static_cast<uint8_t>(counter >> 24)};
    std::copy(nonce.begin(), nonce.end(), iv + 4);
    // The extra byte gives OpenSSL a real output buffer even when len is 0; it is dropped again
    // before the comparison.
    std::vector<uint8_t> theirs(len + 1);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv), 1);
    int n = 0;
    ASSERT_EQ(EVP_EncryptUpdate(ctx, theirs.data(), &n, input.data(), static_cast<int>(len)), 1);
    EVP_CIPHER_CTX_free(ctx);
    theirs.resize(len);
    EXPECT_EQ(Chacha8Hex(ours), Chacha8Hex(theirs)) << "length " << len;
  }
}

// Pins the exact output for key bytes 0 to 31 and nonce bytes 0x40 to 0x4b: 23 bytes of text and a
// 16-byte tag make 78 hex digits.
TEST(Chacha8Poly1305, SealsAsNobleCiphersDoes) {
  std::vector<uint8_t> key(32), nonce(12);
  for (size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < nonce.size(); ++i)
    nonce[i] = static_cast<uint8_t>(0x40 + i);
  auto aead = NewChacha8Poly1305(key);
  ASSERT_TRUE(aead);
  const auto plain = AsciiBytes("ChaCha8 in eight rounds");
  std::vector<uint8_t> sealed(plain.size() + 16);
  (*aead)->Seal(sealed.data(), nonce, plain, AsciiBytes("header"));
  EXPECT_EQ(Chacha8Hex(sealed),
            "f28e7ddddd3e20444e4bd927c307e2845c5f7fc5f4bdf448e2d82ca291e831b8574c30ba3869c7");
}

// 1,000 random cases (key, nonce, associated data of 0..63 bytes, text of 0..2999 bytes, drawn
// in that order) sealed by @noble/ciphers' Poly1305 AEAD over its chacha8; the answer is the
// SHA-256 of all sealed outputs one after another. Every case is also opened again.
TEST(Chacha8Poly1305, AgreesWithNobleOnRandomCases) {
  // One generator serves all the cases, so adding, dropping or reordering a draw changes every
  // later case and the final digest.
  Xorshift rng;
  std::vector<uint8_t> all;
  for (int i = 0; i < 1000; ++i) {
    const auto key = rng.Bytes(32);
    const auto nonce = rng.Bytes(12);
    const auto aad = rng.Bytes(rng.Next() % 64);
    const auto plain = rng.Bytes(rng.Next() % 3000);
    auto aead = NewChacha8Poly1305(key);
    ASSERT_TRUE(aead);
    std::vector<uint8_t> sealed(plain.size() + 16);
    (*aead)->Seal(sealed.data(), nonce, plain, aad);
    all.insert(all.end(), sealed.begin(), sealed.end());
    std::vector<uint8_t> opened(plain.size());
    // Open returns an Error that tests false on success, hence ASSERT_FALSE here.
    ASSERT_FALSE((*aead)->Open(opened.data(), nonce, sealed, aad)) << "case " << i;
    ASSERT_EQ(opened, plain) << "case " << i;
  }
  uint8_t digest[32];
  SHA256(all.data(), all.size(), digest);
  EXPECT_EQ(Chacha8Hex(digest), "f0a095834d47716eb446199354935f0eeb543a5685f1ebe5d708f936810a0142");
}

TEST(Chacha8Poly1305, RejectsAnyTamperingWithoutWritingPlaintext) {
  const std::vector<uint8_t> key(32, 7), nonce(12, 9);
  const auto aad = AsciiBytes("aad"),
             plain = AsciiBytes("a message longer than one block of sixty-four bytes..");
  auto aead = NewChacha8Poly1305(key);
  ASSERT_TRUE(aead);
  std::vector<uint8_t> sealed(plain.size() + 16);
  (*aead)->Seal(sealed.data(), nonce, plain, aad);

  // Describes one change to a valid message; each index names a byte whose lowest bit is flipped.
  struct Case {
    const char* what;
    size_t flip_sealed;  // index into sealed, or npos
    size_t flip_nonce;
    size_t flip_aad;
    size_t cut;  // bytes cut from the end
  };
  // Marks a field as not flipped; 0 can't serve, because it is a real index.
  constexpr size_t no = std::string::npos;
  const Case cases[] = {
      {"first text byte", 0, no, no, 0},
      {"last text byte", plain.size() - 1, no, no, 0},
      {"tag byte", plain.size() + 15, no, no, 0},
      {"nonce", no, 11, no, 0},
      {"associated data", no, no, 0, 0},
      {"truncated", no, no, no, 1},
      {"shorter than a tag", no, no, no, sealed.size() - 15},
  };
  for (const Case& c : cases) {
    // Each case works on fresh copies, so a rejection comes from that case's change alone.
    auto s = sealed;
    auto n = nonce;
    auto a = aad;
    if (c.flip_sealed != no) s[c.flip_sealed] ^= 1;
    if (c.flip_nonce != no) n[c.flip_nonce] ^= 1;
    if (c.flip_aad != no) a[c.flip_aad] ^= 1;
    s.resize(s.size() - c.cut);
    // The 0xAA fill makes stray writes visible: Open must return kAuthFailed and also leave every
    // byte of out as it was.
    std::vector<uint8_t> out(s.size(), 0xAA);
    EXPECT_EQ((*aead)->Open(out.data(), n, s, a), kAuthFailed) << c.what;
    EXPECT_EQ(out, std::vector<uint8_t>(s.size(), 0xAA)) << c.what;
  }
}

TEST(Chacha8Poly1305, OpensInPlaceAndNeedsA32ByteKey) {
  const std::vector<uint8_t> key(32, 1), nonce(12, 2);
  auto aead = NewChacha8Poly1305(key);
  ASSERT_TRUE(aead);
  const auto plain = AsciiBytes("in place");
  std::vector<uint8_t> buf(plain.begin(), plain.end());
  // Seal writes the tag behind the text, so the shared buffer must grow by 16 bytes first.
  buf.resize(plain.size() + 16);
  (*aead)->Seal(buf.data(), nonce, {buf.data(), plain.size()});
  // Decrypting over the ciphertext works because the tag is verified before the first byte is
  // overwritten. Afterwards the text fills the front of buf and the old tag still follows it.
  ASSERT_FALSE((*aead)->Open(buf.data(), nonce, buf));
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + plain.size()), plain);

  // A 16-byte key must be refused with an error before the constructor, which copies 32 bytes, is
  // reached.
  auto short_key = NewChacha8Poly1305(std::vector<uint8_t>(16));
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error().text(), "key size error: need 32 bytes");
}

}  // namespace
}  // namespace tarsel::common::crypto
