#pragma once
// What the tests of the hand-written AEADs share: hex text, the seeded generator the JavaScript
// oracle answers were made with (tests/oracles/aead_oracle.js), and the tampering check.
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/crypto/aead.h"

namespace tarsel::common::crypto::testing {

inline std::string ToHex(std::span<const uint8_t> b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += kDigits[x >> 4];
    s += kDigits[x & 15];
  }
  return s;
}

inline std::vector<uint8_t> FromHex(std::string_view h) {
  std::vector<uint8_t> b(h.size() / 2);
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<uint8_t>(std::stoi(std::string(h.substr(2 * i, 2)), nullptr, 16));
  return b;
}

// xorshift32 from 0x9E3779B9.
class Xorshift {
 public:
  uint32_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return s_;
  }
  std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> b(n);
    for (auto& x : b)
      x = static_cast<uint8_t>(Next());
    return b;
  }

 private:
  uint32_t s_ = 0x9E3779B9;
};

using MakeAead = std::function<Result<AeadPtr>(std::span<const uint8_t>)>;

// Seals 1,000 cases drawn as the oracle script draws them (key, nonce, associated data of
// next % 64 bytes, text of next % 3000 bytes), opens each again, and returns the SHA-256 of all
// sealed outputs one after another.
inline std::string SealedDigest(const MakeAead& make, const std::function<size_t(int)>& key_size,
                                size_t nonce_size) {
  Xorshift rng;
  std::vector<uint8_t> all;
  for (int i = 0; i < 1000; ++i) {
    const auto key = rng.Bytes(key_size(i));
    const auto nonce = rng.Bytes(nonce_size);
    const auto aad = rng.Bytes(rng.Next() % 64);
    const auto plain = rng.Bytes(rng.Next() % 3000);
    auto aead = make(key);
    if (!aead) return "no cipher: " + aead.error().text();
    std::vector<uint8_t> sealed(plain.size() + (*aead)->Overhead());
    (*aead)->Seal(sealed.data(), nonce, plain, aad);
    all.insert(all.end(), sealed.begin(), sealed.end());
    std::vector<uint8_t> opened(plain.size());
    if ((*aead)->Open(opened.data(), nonce, sealed, aad) || opened != plain)
      return "case " + std::to_string(i) + " does not open";
  }
  uint8_t digest[32];
  SHA256(all.data(), all.size(), digest);
  return ToHex(digest);
}

// Every single-bit change of text, tag, nonce or associated data, and every truncation, must be
// refused, and the refused open must leave the output untouched.
inline void ExpectTamperingRefused(Aead& aead) {
  const std::vector<uint8_t> nonce(aead.NonceSize(), 9);
  const std::string_view aad_text = "aad", plain_text = "a message longer than two blocks....";
  const std::vector<uint8_t> aad(aad_text.begin(), aad_text.end());
  const std::vector<uint8_t> plain(plain_text.begin(), plain_text.end());
  std::vector<uint8_t> sealed(plain.size() + aead.Overhead());
  aead.Seal(sealed.data(), nonce, plain, aad);

  struct Case {
    const char* what;
    size_t flip_sealed;  // index into sealed, or npos
    size_t flip_nonce;
    size_t flip_aad;
    size_t cut;  // bytes cut from the end
  };
  constexpr size_t no = std::string::npos;
  const Case cases[] = {
      {"first text byte", 0, no, no, 0},
      {"last text byte", plain.size() - 1, no, no, 0},
      {"first tag byte", plain.size(), no, no, 0},
      {"last tag byte", sealed.size() - 1, no, no, 0},
      {"nonce", no, nonce.size() - 1, no, 0},
      {"associated data", no, no, 0, 0},
      {"truncated", no, no, no, 1},
      {"shorter than a tag", no, no, no, sealed.size() - aead.Overhead() + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = sealed;
    auto n = nonce;
    auto a = aad;
    if (c.flip_sealed != no) s[c.flip_sealed] ^= 1;
    if (c.flip_nonce != no) n[c.flip_nonce] ^= 0x80;
    if (c.flip_aad != no) a[c.flip_aad] ^= 1;
    s.resize(s.size() - c.cut);
    std::vector<uint8_t> out(plain.size(), 0xEE);
    EXPECT_TRUE(aead.Open(out.data(), n, s, a));
    EXPECT_EQ(out, std::vector<uint8_t>(plain.size(), 0xEE));
  }
  // In place: a refused open leaves the sealed bytes as they were.
  auto s = sealed;
  s[3] ^= 1;
  const auto before = s;
  EXPECT_TRUE(aead.Open(s.data(), nonce, s, aad));
  EXPECT_EQ(s, before);
  // And the untouched message opens, in place too.
  s = sealed;
  ASSERT_FALSE(aead.Open(s.data(), nonce, s, aad));
  EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.begin() + plain.size()), plain);
}

}  // namespace tarsel::common::crypto::testing
