// Ascon-128 and Ascon-128a (Ascon v1.2, the CAESAR and NIST lightweight-cryptography final-round
// version), our own code: OpenSSL and libsodium have neither.
#include <sodium.h>

#include <cstring>

#include "common/crypto/aead.h"
#include "common/crypto/errors.h"
#include "common/crypto/one_pass_aead.h"

namespace tarsel::common::crypto {
namespace ascon {

constexpr size_t kKey = 16, kNonce = 16, kTag = 16;

uint64_t LoadBe(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i)
    v |= uint64_t{p[i]} << (56 - 8 * i);
  return v;
}

void StoreBe(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i)
    p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

uint64_t Ror(uint64_t x, int n) {
  return x >> n | x << (64 - n);
}

struct State {
  uint64_t x[5];

  // The permutation's last `rounds` rounds (12 for p^a, 6 or 8 for p^b).
  void Permute(int rounds) {
    for (int r = 12 - rounds; r < 12; ++r) {
      x[2] ^= static_cast<uint64_t>((0xf - r) << 4 | r);
      x[0] ^= x[4];
      x[4] ^= x[3];
      x[2] ^= x[1];
      const uint64_t t0 = ~x[0] & x[1], t1 = ~x[1] & x[2], t2 = ~x[2] & x[3], t3 = ~x[3] & x[4],
                     t4 = ~x[4] & x[0];
      x[0] ^= t1;
      x[1] ^= t2;
      x[2] ^= t3;
      x[3] ^= t4;
      x[4] ^= t0;
      x[1] ^= x[0];
      x[0] ^= x[4];
      x[3] ^= x[2];
      x[2] = ~x[2];
      x[0] ^= Ror(x[0], 19) ^ Ror(x[0], 28);
      x[1] ^= Ror(x[1], 61) ^ Ror(x[1], 39);
      x[2] ^= Ror(x[2], 1) ^ Ror(x[2], 6);
      x[3] ^= Ror(x[3], 10) ^ Ror(x[3], 17);
      x[4] ^= Ror(x[4], 7) ^ Ror(x[4], 41);
    }
  }
};

class Ascon final : public OnePassAead<Ascon> {
 public:
  // rate 8: Ascon-128 (IV 80400c06...); rate 16: Ascon-128a (IV 80800c08...).
  Ascon(std::span<const uint8_t> key, size_t rate)
      : k0_(LoadBe(key.data(), 8)),
        k1_(LoadBe(key.data() + 8, 8)),
        rate_(rate),
        b_rounds_(rate == 8 ? 6 : 8) {}
  ~Ascon() override {
    sodium_memzero(&k0_, sizeof k0_);
    sodium_memzero(&k1_, sizeof k1_);
  }

  size_t NonceSize() const override { return kNonce; }
  size_t Overhead() const override { return kTag; }

 private:
  friend class OnePassAead<Ascon>;

  // XORs up to one rate of bytes into the rate words (big-endian), optionally followed by the
  // 0x80 padding byte.
  void XorIn(State& s, const uint8_t* p, size_t n, bool pad) const {
    uint8_t block[16] = {};
    if (n > 0) std::memcpy(block, p, n);  // p may be null for empty input
    if (pad) block[n] = 0x80;
    s.x[0] ^= LoadBe(block, 8);
    if (rate_ == 16) s.x[1] ^= LoadBe(block + 8, 8);
  }

  void ReadOut(const State& s, uint8_t* p, size_t n) const {
    uint8_t block[16];
    StoreBe(block, s.x[0], 8);
    StoreBe(block + 8, s.x[1], 8);
    if (n > 0) std::memcpy(p, block, n);
  }

  // Seals (decrypt false) or opens: the rate carries the ciphertext, so opening puts the
  // received ciphertext block into it and reads the plaintext as the difference.
  void Pass(std::span<const uint8_t> nonce, std::span<const uint8_t> aad, const uint8_t* in,
            uint8_t* out, size_t len, bool decrypt, uint8_t* tag) const {
    const uint64_t iv = rate_ == 8 ? 0x80400c0600000000ull : 0x80800c0800000000ull;
    State s{{iv, k0_, k1_, LoadBe(nonce.data(), 8), LoadBe(nonce.data() + 8, 8)}};
    s.Permute(12);
    s.x[3] ^= k0_;
    s.x[4] ^= k1_;

    if (!aad.empty()) {
      size_t i = 0;
      for (; i + rate_ <= aad.size(); i += rate_) {
        XorIn(s, aad.data() + i, rate_, false);
        s.Permute(b_rounds_);
      }
      XorIn(s, aad.data() + i, aad.size() - i, true);
      s.Permute(b_rounds_);
    }
    s.x[4] ^= 1;

    size_t i = 0;
    for (;; i += rate_) {
      const size_t n = std::min(rate_, len - i);
      const bool last = n < rate_;
      if (decrypt) {
        uint8_t keystream[16];
        ReadOut(s, keystream, rate_);
        for (size_t j = 0; j < n; ++j)
          out[i + j] = in[i + j] ^ keystream[j];
        // The state's rate becomes the ciphertext, with the padding bit after a short block.
        XorIn(s, out + i, n, last);
        sodium_memzero(keystream, sizeof keystream);
      } else {
        XorIn(s, in + i, n, last);
        ReadOut(s, out + i, n);
      }
      if (last) break;
      s.Permute(b_rounds_);
    }

    if (rate_ == 8) {
      s.x[1] ^= k0_;
      s.x[2] ^= k1_;
    } else {
      s.x[2] ^= k0_;
      s.x[3] ^= k1_;
    }
    s.Permute(12);
    StoreBe(tag, s.x[3] ^ k0_, 8);
    StoreBe(tag + 8, s.x[4] ^ k1_, 8);
    sodium_memzero(&s, sizeof s);
  }

  uint64_t k0_, k1_;
  size_t rate_;
  int b_rounds_;
};

}  // namespace ascon

Result<AeadPtr> NewAscon128(std::span<const uint8_t> key) {
  if (key.size() != ascon::kKey) return KeySizeError(ascon::kKey);
  return AeadPtr(std::make_unique<ascon::Ascon>(key, 8));
}

Result<AeadPtr> NewAscon128a(std::span<const uint8_t> key) {
  if (key.size() != ascon::kKey) return KeySizeError(ascon::kKey);
  return AeadPtr(std::make_unique<ascon::Ascon>(key, 16));
}

}  // namespace tarsel::common::crypto
