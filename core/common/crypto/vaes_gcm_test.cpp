#include "common/crypto/vaes_gcm.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/crypto/errors.h"
#include "common/crypto/vaes256_gcm.h"
#include "common/errors/errors.h"

namespace tarsel::common::crypto {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes VaesFromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes Random(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b)
    x = static_cast<uint8_t>(rng());
  return b;
}

// OpenSSL's AES-GCM, the reference the fast path must agree with byte for byte.
Bytes OpenSslSeal(const Bytes& key, const Bytes& nonce, const Bytes& plaintext,
                  const Bytes& additional = {}) {
  auto aead = NewOpenSslAesGcm(key);
  Bytes out(plaintext.size() + 16);
  (*aead)->Seal(out.data(), nonce, plaintext, additional);
  return out;
}

// The wide-register implementations, each run where the CPU has its instructions.
struct Wide {
  const char* name;
  bool (*supported)();
  std::unique_ptr<WideAesGcm> (*make)(std::span<const uint8_t>);
};

class VaesGcmTest : public ::testing::TestWithParam<Wide> {
 protected:
  void SetUp() override {
    if (!GetParam().supported())
      GTEST_SKIP() << "this CPU lacks the instructions of " << GetParam().name;
  }
  AeadPtr Make(std::span<const uint8_t> key) { return GetParam().make(key); }
};

INSTANTIATE_TEST_SUITE_P(Widths, VaesGcmTest,
                         ::testing::Values(Wide{"avx512", VaesGcmSupported, NewVaesGcm},
                                           Wide{"avx2", Vaes256GcmSupported, NewVaes256Gcm}),
                         [](const ::testing::TestParamInfo<Wide>& info) {
                           return info.param.name;
                         });

// Test cases 1 and 2 of the GCM submission (all-zero key and nonce).
TEST_P(VaesGcmTest, KnownAnswers) {
  const Bytes zero_key(16, 0), zero_nonce(12, 0);
  auto aead = Make(zero_key);
  Bytes out(16);
  aead->Seal(out.data(), zero_nonce, {});
  EXPECT_EQ(out, VaesFromHex("58e2fccefa7e3061367f1d57a4e7455a"));
  out.resize(32);
  const Bytes zeros(16, 0);
  aead->Seal(out.data(), zero_nonce, zeros);
  EXPECT_EQ(out, VaesFromHex("0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf"));
}

// Every length up to two batches and a half (each count of whole and partial blocks left
// after the 256-byte batches), then Shadowsocks' largest chunk and beyond. Each is sealed in
// place and apart, compared with OpenSSL, opened back, and refused after any flipped bit.
TEST_P(VaesGcmTest, AgreesWithOpenSslAndRefusesTampering) {
  std::mt19937 rng(11);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 640; ++n)
    lengths.push_back(n);
  for (size_t n : {1000, 2048, 2049, 4095, 4111, 8192, 16383, 16384, 16400, 65535})
    lengths.push_back(n);
  for (size_t key_size : {16, 24, 32}) {
    const Bytes key = Random(rng, key_size);
    auto aead = Make(key);
    for (size_t len : lengths) {
      SCOPED_TRACE("key " + std::to_string(key_size) + ", length " + std::to_string(len));
      const Bytes nonce = Random(rng, 12);
      const Bytes plaintext = Random(rng, len);
      const Bytes expected = OpenSslSeal(key, nonce, plaintext);

      Bytes sealed(len + 16);
      aead->Seal(sealed.data(), nonce, plaintext);
      EXPECT_EQ(sealed, expected);
      Bytes in_place = plaintext;
      in_place.resize(len + 16);
      aead->Seal(in_place.data(), nonce, std::span(in_place.data(), len));
      EXPECT_EQ(in_place, expected);

      Bytes opened(len);
      EXPECT_FALSE(aead->Open(opened.data(), nonce, expected));
      EXPECT_EQ(opened, plaintext);
      EXPECT_FALSE(aead->Open(in_place.data(), nonce, in_place));
      EXPECT_TRUE(std::equal(plaintext.begin(), plaintext.end(), in_place.begin()));

      for (size_t at : {size_t{0}, len / 2, len, len + 15}) {
        Bytes tampered = expected;
        tampered[at] ^= 0x20;
        EXPECT_TRUE(Is(aead->Open(opened.data(), nonce, tampered), kAuthFailed)) << "byte " << at;
      }
      Bytes other_nonce = nonce;
      other_nonce[11] ^= 1;
      EXPECT_TRUE(Is(aead->Open(opened.data(), other_nonce, expected), kAuthFailed));
    }
    Bytes short_text(15);
    EXPECT_TRUE(Is(aead->Open(short_text.data(), Bytes(12), short_text), kAuthFailed));
  }
}

// Associated data of every length up to three blocks (TLS authenticates its 5- or 13-byte record
// headers this way) with texts across the batch boundary, against OpenSSL; changing one byte of
// the associated data is refused.
TEST_P(VaesGcmTest, AssociatedDataAgreesWithOpenSsl) {
  std::mt19937 rng(12);
  for (size_t key_size : {16, 32}) {
    const Bytes key = Random(rng, key_size);
    auto aead = Make(key);
    for (size_t ad_len = 1; ad_len <= 48; ++ad_len) {
      for (size_t len : {0, 1, 15, 16, 255, 256, 257, 1000}) {
        SCOPED_TRACE("associated " + std::to_string(ad_len) + ", length " + std::to_string(len));
        const Bytes nonce = Random(rng, 12);
        const Bytes additional = Random(rng, ad_len);
        const Bytes plaintext = Random(rng, len);
        const Bytes expected = OpenSslSeal(key, nonce, plaintext, additional);
        Bytes sealed(len + 16);
        aead->Seal(sealed.data(), nonce, plaintext, additional);
        EXPECT_EQ(sealed, expected);
        Bytes opened(len);
        EXPECT_FALSE(aead->Open(opened.data(), nonce, expected, additional));
        EXPECT_EQ(opened, plaintext);
        Bytes other = additional;
        other[ad_len - 1] ^= 1;
        EXPECT_TRUE(Is(aead->Open(opened.data(), nonce, expected, other), kAuthFailed));
        EXPECT_TRUE(Is(aead->Open(opened.data(), nonce, expected), kAuthFailed));
      }
    }
  }
}

}  // namespace
}  // namespace tarsel::common::crypto
