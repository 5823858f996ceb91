/*
 * Implements ML-KEM-768 key generation, encapsulation and decapsulation with its own polynomial
 * arithmetic, taking hashes and random bytes from OpenSSL. The public functions at the end wrap
 * the encryption scheme of PkeKeyGen, PkeEncrypt and PkeDecrypt in hashes that derive the shared
 * secret. Secrets are sampled as small noise, moved into the NTT domain and multiplied there by a
 * matrix expanded from a public seed. Decapsulation decrypts, encrypts again and compares, so
 * PkeEncrypt must give the same bytes for the same inputs. Coefficients are kept below q between
 * steps, which the arithmetic helpers rely on.
 */
#include "common/crypto/mlkem768.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>

namespace tarsel::common::crypto {

namespace {

constexpr int kN = 256;
constexpr int kK = 3;
constexpr uint32_t kQ = 3329;
constexpr int kDu = 10;
constexpr int kDv = 4;
// 256 coefficients of 12 bits each: 256 * 12 / 8 = 384 bytes.
constexpr size_t kPolyBytes = 384;

using Polynomial = std::array<uint16_t, kN>;
using Vec = std::array<Polynomial, kK>;
using Bytes = std::vector<uint8_t>;

// --- hashing ---

void Digest(const EVP_MD* md, std::initializer_list<std::span<const uint8_t>> parts, uint8_t* out,
            size_t out_len) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
  for (auto p : parts)
    ok = ok && EVP_DigestUpdate(ctx, p.data(), p.size()) == 1;
  // An XOF fills whatever length is asked for, while a fixed hash must match out_len exactly.
  // EVP_DigestFinal_ex writes the whole digest before n is compared, so out must have room for it.
  if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) {
    ok = ok && EVP_DigestFinalXOF(ctx, out, out_len) == 1;
  } else {
    unsigned int n = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, out, &n) == 1 && n == out_len;
  }
  EVP_MD_CTX_free(ctx);
  // There is no error to return, and going on would use an unfilled buffer as key material.
  if (!ok) std::abort();
}

// --- arithmetic mod q, without branches ---

// x mod q for x < 2^26 (Barrett: 2^36 / q rounded down).
uint16_t Reduce(uint32_t x) {
  // The product needs 64 bits. The largest product of two reduced coefficients, 3328 * 3328 =
  // 11075584, gives t = 3327 and r = 1.
  const uint32_t t = static_cast<uint32_t>((static_cast<uint64_t>(x) * 20642679) >> 36);
  uint32_t r = x - t * kQ;
  // r < 2q: subtract q when r >= q.
  r -= kQ & (0u - ((r - kQ) >> 31 ^ 1));
  return static_cast<uint16_t>(r);
}

uint16_t Add(uint16_t a, uint16_t b) {
  return Reduce(uint32_t{a} + b);
}
uint16_t Sub(uint16_t a, uint16_t b) {
  // Adding q first keeps the unsigned value from going below zero: 1 - 2 becomes 1 + 3329 - 2 =
  // 3328.
  return Reduce(uint32_t{a} + kQ - b);
}
uint16_t Mul(uint16_t a, uint16_t b) {
  return Reduce(uint32_t{a} * b);
}

// Branches on the exponent and uses the % operator, so keep it to public values such as the table
// entries below.
uint16_t PowMod(uint32_t base, uint32_t e) {
  uint32_t r = 1;
  for (; e; e >>= 1, base = base * base % kQ)
    if (e & 1) r = r * base % kQ;
  return static_cast<uint16_t>(r);
}

uint8_t BitRev7(uint8_t x) {
  uint8_t r = 0;
  for (int i = 0; i < 7; ++i)
    r = static_cast<uint8_t>(r | (((x >> i) & 1) << (6 - i)));
  return r;
}

struct Tables {
  std::array<uint16_t, 128> zetas;   // 17^BitRev7(i)
  std::array<uint16_t, 128> gammas;  // 17^(2 BitRev7(i) + 1)
};

// Built once on first use; C++ makes the initialisation of a local static thread-safe. For
// example, zetas[1] is 17^64 mod q = 1729, because BitRev7(1) is 64.
const Tables& Zetas() {
  static const Tables t = [] {
    Tables out{};
    for (int i = 0; i < 128; ++i) {
      out.zetas[i] = PowMod(17, BitRev7(static_cast<uint8_t>(i)));
      out.gammas[i] = PowMod(17, 2u * BitRev7(static_cast<uint8_t>(i)) + 1);
    }
    return out;
  }();
  return t;
}

// Works in place and stops at len = 2, leaving 128 pairs instead of single values, which is why
// MultiplyAdd multiplies pairs. The layers use zetas 1 to 127 in order.
void Ntt(Polynomial& f) {
  const auto& z = Zetas().zetas;
  int i = 1;
  for (int len = 128; len >= 2; len /= 2)
    for (int start = 0; start < kN; start += 2 * len) {
      const uint16_t zeta = z[i++];
      for (int j = start; j < start + len; ++j) {
        const uint16_t t = Mul(zeta, f[j + len]);
        // The upper half is written first because it still needs the old f[j].
        f[j + len] = Sub(f[j], t);
        f[j] = Add(f[j], t);
      }
    }
}

// Undoes the layers of Ntt in reverse, walking the zetas back from 127. The difference is taken as
// upper minus lower, which supplies the sign that lets the same table serve both directions.
void InverseNtt(Polynomial& f) {
  const auto& z = Zetas().zetas;
  int i = 127;
  for (int len = 2; len <= 128; len *= 2)
    for (int start = 0; start < kN; start += 2 * len) {
      const uint16_t zeta = z[i--];
      for (int j = start; j < start + len; ++j) {
        const uint16_t t = f[j];
        f[j] = Add(t, f[j + len]);
        f[j + len] = Mul(zeta, Sub(f[j + len], t));
      }
    }
  // Each of the seven layers leaves the values doubled, 128 times in all. 128 * 3303 = 422784 =
  // 127 * 3329 + 1, so this factor cancels it.
  for (auto& c : f)
    c = Mul(c, 3303);  // 128^-1 mod q
}

// h += f * g in the NTT domain.
void MultiplyAdd(Polynomial& h, const Polynomial& f, const Polynomial& g) {
  // Each pair is a polynomial a0 + a1 X, multiplied modulo X^2 - gamma, so the a1 * b1 term
  // returns to the constant part times gamma.
  const auto& gamma = Zetas().gammas;
  for (int i = 0; i < 128; ++i) {
    const uint16_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
    const uint16_t c0 = Add(Mul(a0, b0), Mul(Mul(a1, b1), gamma[i]));
    const uint16_t c1 = Add(Mul(a0, b1), Mul(a1, b0));
    h[2 * i] = Add(h[2 * i], c0);
    h[2 * i + 1] = Add(h[2 * i + 1], c1);
  }
}

// --- sampling ---

// Uniform coefficients from SHAKE128(rho || j || i) by rejection; the matrix is public, so the
// rejection's timing reveals nothing.
Polynomial SampleNtt(std::span<const uint8_t> rho, uint8_t j, uint8_t i) {
  const uint8_t index[2] = {j, i};
  // The first 1008 bytes give 672 candidates, of which about 81% are accepted, so 256 are nearly
  // always found. Otherwise a stream twice as long is hashed from the start; it begins with the
  // same bytes, so the result does not depend on the first length.
  for (size_t len = 168 * 6;; len *= 2) {
    Bytes stream(len);
    Digest(EVP_shake128(), {rho, index}, stream.data(), stream.size());
    Polynomial a{};
    int n = 0;
    for (size_t at = 0; at + 3 <= stream.size() && n < kN; at += 3) {
      // Three bytes hold two 12-bit candidates: 01 23 45 gives d1 = 0x301 and d2 = 0x452.
      const uint16_t d1 = static_cast<uint16_t>(stream[at] | (stream[at + 1] & 0x0f) << 8);
      const uint16_t d2 = static_cast<uint16_t>(stream[at + 1] >> 4 | stream[at + 2] << 4);
      if (d1 < kQ) a[n++] = d1;
      // The second test on n matters when d1 has just filled the last place; without it d2 would
      // be written past the end.
      if (d2 < kQ && n < kN) a[n++] = d2;
    }
    if (n == kN) return a;
  }
}

// Centred binomial noise with eta = 2 from SHAKE256(seed || counter).
Polynomial SampleNoise(std::span<const uint8_t> seed, uint8_t counter) {
  uint8_t bytes[128];
  const uint8_t c[1] = {counter};
  Digest(EVP_shake256(), {seed, c}, bytes, sizeof(bytes));
  Polynomial f{};
  for (int i = 0; i < kN; ++i) {
    const uint8_t nibble = static_cast<uint8_t>(bytes[i / 2] >> (4 * (i % 2)));
    const uint16_t x = (nibble & 1) + ((nibble >> 1) & 1);
    const uint16_t y = ((nibble >> 2) & 1) + ((nibble >> 3) & 1);
    // The difference lies between -2 and 2 and is stored mod q: the nibble 1100 gives x = 0, y = 2
    // and the coefficient 3327.
    f[i] = Sub(x, y);
  }
  OPENSSL_cleanse(bytes, sizeof(bytes));
  return f;
}

// --- encoding ---

void Encode(const Polynomial& f, int d, uint8_t* out) {
  // Packs the values lowest bits first into 32 * d bytes: with d = 12, 0x301 and 0x452 become 01
  // 23 45. Values must be below 2^d, or their high bits would spill into the next one. Since 256 *
  // d is a multiple of 8, nothing is left over at the end.
  uint32_t acc = 0;
  int bits = 0;
  size_t at = 0;
  for (int i = 0; i < kN; ++i) {
    acc |= static_cast<uint32_t>(f[i]) << bits;
    bits += d;
    while (bits >= 8) {
      out[at++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

// For d = 12 the values are taken mod q, as the standard's ByteDecode does.
Polynomial Decode(const uint8_t* in, int d) {
  Polynomial f{};
  uint32_t acc = 0;
  int bits = 0;
  size_t at = 0;
  const uint32_t mask = (1u << d) - 1;
  for (int i = 0; i < kN; ++i) {
    while (bits < d) {
      acc |= static_cast<uint32_t>(in[at++]) << bits;
      bits += 8;
    }
    const uint32_t v = acc & mask;
    f[i] = d == 12 ? Reduce(v) : static_cast<uint16_t>(v);
    acc >>= d;
    bits -= d;
  }
  return f;
}

// round(2^d x / q) mod 2^d; the division by a constant is a multiplication.
uint16_t Compress(uint16_t x, int d) {
  // The mask wraps values that round up to 2^d: 3328 with d = 10 gives 1024, stored as 0. With d =
  // 1, 833 to 2496 give 1 and the rest give 0.
  const uint32_t v = ((static_cast<uint32_t>(x) << d) + kQ / 2) / kQ;
  return static_cast<uint16_t>(v & ((1u << d) - 1));
}

uint16_t Decompress(uint16_t y, int d) {
  return static_cast<uint16_t>((static_cast<uint32_t>(y) * kQ + (1u << (d - 1))) >> d);
}

// --- K-PKE ---

void Matrix(std::span<const uint8_t> rho, std::array<Vec, kK>& a) {
  // Key generation and encryption must expand the same matrix from rho, so the order of the two
  // index bytes cannot change on one side alone.
  for (int i = 0; i < kK; ++i)
    for (int j = 0; j < kK; ++j)
      a[i][j] = SampleNtt(rho, static_cast<uint8_t>(j), static_cast<uint8_t>(i));
}

void PkeKeyGen(std::span<const uint8_t, 32> d, Bytes& ek, Bytes& dk) {
  uint8_t seeds[64];
  const uint8_t k[1] = {kK};
  Digest(EVP_sha3_512(), {d, k}, seeds, sizeof(seeds));
  const std::span<const uint8_t> rho(seeds, 32), sigma(seeds + 32, 32);
  std::array<Vec, kK> a;
  Matrix(rho, a);
  // The counter runs on from s (0 to 2) to e (3 to 5), so no two polynomials get the same noise
  // from sigma.
  uint8_t n = 0;
  Vec s, e;
  for (auto& p : s) {
    p = SampleNoise(sigma, n++);
    Ntt(p);
  }
  for (auto& p : e) {
    p = SampleNoise(sigma, n++);
    Ntt(p);
  }
  ek.assign(kK * kPolyBytes + 32, 0);
  dk.assign(kK * kPolyBytes, 0);
  for (int i = 0; i < kK; ++i) {
    // Starting from e and adding the products gives t = A * s + e, all of it in the NTT domain.
    Polynomial t = e[i];
    for (int j = 0; j < kK; ++j)
      MultiplyAdd(t, a[i][j], s[j]);
    Encode(t, 12, ek.data() + i * kPolyBytes);
    Encode(s[i], 12, dk.data() + i * kPolyBytes);
  }
  // The seed travels with the public key so that PkeEncrypt can rebuild the matrix.
  std::memcpy(ek.data() + kK * kPolyBytes, rho.data(), 32);
  OPENSSL_cleanse(seeds, sizeof(seeds));
  OPENSSL_cleanse(s.data(), sizeof(s));
  OPENSSL_cleanse(e.data(), sizeof(e));
}

Bytes PkeEncrypt(std::span<const uint8_t> ek, std::span<const uint8_t, 32> m,
                 std::span<const uint8_t> r) {
  Vec t;
  for (int i = 0; i < kK; ++i)
    t[i] = Decode(ek.data() + i * kPolyBytes, 12);
  std::array<Vec, kK> a;
  Matrix(ek.subspan(kK * kPolyBytes, 32), a);
  uint8_t n = 0;
  Vec y, e1;
  for (auto& p : y) {
    p = SampleNoise(r, n++);
    Ntt(p);
  }
  // Unlike y, this noise stays out of the NTT domain, because it is added after InverseNtt.
  for (auto& p : e1)
    p = SampleNoise(r, n++);
  const Polynomial e2 = SampleNoise(r, n++);

  Bytes c(kMlKem768CiphertextSize);
  for (int i = 0; i < kK; ++i) {
    Polynomial u{};
    // The indexes are swapped compared with PkeKeyGen: encryption multiplies by the transposed
    // matrix, and decryption depends on that to cancel the large terms.
    for (int j = 0; j < kK; ++j)
      MultiplyAdd(u, a[j][i], y[j]);
    InverseNtt(u);
    for (int x = 0; x < kN; ++x)
      u[x] = Compress(Add(u[x], e1[i][x]), kDu);
    Encode(u, kDu, c.data() + i * 32 * kDu);
  }
  Polynomial v{};
  for (int j = 0; j < kK; ++j)
    MultiplyAdd(v, t[j], y[j]);
  InverseNtt(v);
  for (int x = 0; x < kN; ++x) {
    const uint16_t bit = (m[x / 8] >> (x % 8)) & 1;
    // Turns a message bit into 0 or 1665, about q / 2, without branching on it: 0u - 1 is all ones
    // and keeps the constant, 0u - 0 clears it.
    const uint16_t mu = static_cast<uint16_t>((0u - bit) & ((kQ + 1) / 2));
    v[x] = Compress(Add(Add(v[x], e2[x]), mu), kDv);
  }
  Encode(v, kDv, c.data() + kK * 32 * kDu);
  OPENSSL_cleanse(y.data(), sizeof(y));
  return c;
}

void PkeDecrypt(std::span<const uint8_t> dk, std::span<const uint8_t> c, uint8_t m[32]) {
  Polynomial w{};
  for (int i = 0; i < kK; ++i) {
    Polynomial u = Decode(c.data() + i * 32 * kDu, kDu);
    for (auto& x : u)
      x = Decompress(x, kDu);
    Ntt(u);
    const Polynomial s = Decode(dk.data() + i * kPolyBytes, 12);
    MultiplyAdd(w, s, u);
  }
  InverseNtt(w);
  Polynomial v = Decode(c.data() + kK * 32 * kDu, kDv);
  std::memset(m, 0, 32);
  for (int x = 0; x < kN; ++x) {
    // Subtracting s * u leaves 0 or 1665 plus small noise, and compressing to one bit rounds the
    // noise away.
    const uint16_t d = Sub(Decompress(v[x], kDv), w[x]);
    m[x / 8] = static_cast<uint8_t>(m[x / 8] | Compress(d, 1) << (x % 8));
  }
}

Error InvalidEncapsulationKey() {
  return Error::New("mlkem: invalid encapsulation key");
}

}  // namespace

MlKem768KeyPair MlKem768KeyFromSeed(std::span<const uint8_t, 32> d,
                                    std::span<const uint8_t, 32> z) {
  MlKem768KeyPair out;
  Bytes dk_pke;
  PkeKeyGen(d, out.encapsulation_key, dk_pke);
  uint8_t h[32];
  Digest(EVP_sha3_256(), {out.encapsulation_key}, h, sizeof(h));
  Bytes& dk = out.decapsulation_key;
  // The decapsulation key is the 1152-byte secret vector, the encapsulation key, its hash and z,
  // in that order. MlKem768Decapsulate cuts it at the same offsets.
  dk = dk_pke;
  dk.insert(dk.end(), out.encapsulation_key.begin(), out.encapsulation_key.end());
  dk.insert(dk.end(), h, h + 32);
  dk.insert(dk.end(), z.begin(), z.end());
  OPENSSL_cleanse(dk_pke.data(), dk_pke.size());
  return out;
}

MlKem768KeyPair MlKem768GenerateKey() {
  std::array<uint8_t, 64> seed;
  if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) std::abort();
  MlKem768KeyPair out = MlKem768KeyFromSeed(std::span<const uint8_t, 32>(seed.data(), 32),
                                            std::span<const uint8_t, 32>(seed.data() + 32, 32));
  OPENSSL_cleanse(seed.data(), seed.size());
  return out;
}

Result<MlKemEncapsulation> MlKem768Encapsulate(std::span<const uint8_t> ek,
                                               std::span<const uint8_t, 32> m) {
  if (ek.size() != kMlKem768EncapsulationKeySize) return InvalidEncapsulationKey();
  // Every coefficient must already be below q: decoding and encoding again changes nothing.
  for (int i = 0; i < kK; ++i) {
    uint8_t again[kPolyBytes];
    Encode(Decode(ek.data() + i * kPolyBytes, 12), 12, again);
    if (std::memcmp(again, ek.data() + i * kPolyBytes, kPolyBytes) != 0)
      return InvalidEncapsulationKey();
  }
  uint8_t h[32], kr[64];
  Digest(EVP_sha3_256(), {ek}, h, sizeof(h));
  // The first half of kr becomes the shared secret and the second half the encryption randomness.
  // Decapsulation recomputes both from the decrypted m and the stored hash.
  Digest(EVP_sha3_512(), {m, h}, kr, sizeof(kr));
  MlKemEncapsulation out;
  out.ciphertext = PkeEncrypt(ek, m, std::span<const uint8_t>(kr + 32, 32));
  out.shared_secret.assign(kr, kr + 32);
  OPENSSL_cleanse(kr, sizeof(kr));
  return out;
}

Result<MlKemEncapsulation> MlKem768Encapsulate(std::span<const uint8_t> ek) {
  std::array<uint8_t, 32> m;
  if (RAND_bytes(m.data(), static_cast<int>(m.size())) != 1) std::abort();
  auto out = MlKem768Encapsulate(ek, m);
  OPENSSL_cleanse(m.data(), m.size());
  return out;
}

Result<std::vector<uint8_t>> MlKem768Decapsulate(std::span<const uint8_t> dk,
                                                 std::span<const uint8_t> ciphertext) {
  if (dk.size() != kMlKem768DecapsulationKeySize)
    return Error::New("mlkem: invalid decapsulation key");
  if (ciphertext.size() != kMlKem768CiphertextSize) return Error::New("mlkem: invalid ciphertext");
  const auto dk_pke = dk.first(kK * kPolyBytes);
  const auto ek = dk.subspan(kK * kPolyBytes, kMlKem768EncapsulationKeySize);
  const auto h = dk.subspan(kK * kPolyBytes + kMlKem768EncapsulationKeySize, 32);
  const auto z = dk.subspan(kK * kPolyBytes + kMlKem768EncapsulationKeySize + 32, 32);
  uint8_t check[32];
  Digest(EVP_sha3_256(), {ek}, check, sizeof(check));
  // Catches a key whose embedded encapsulation key and hash do not belong together.
  if (CRYPTO_memcmp(check, h.data(), 32) != 0)
    return Error::New("mlkem: invalid decapsulation key");

  uint8_t m[32], kr[64], rejected[32];
  PkeDecrypt(dk_pke, ciphertext, m);
  Digest(EVP_sha3_512(), {std::span<const uint8_t>(m, 32), h}, kr, sizeof(kr));
  // Computed for every ciphertext, matching or not, so the amount of work does not show which
  // secret is returned. A ciphertext of the right length that was altered yields this secret and
  // no error, so callers notice only when the two sides' secrets differ.
  Digest(EVP_shake256(), {z, ciphertext}, rejected, sizeof(rejected));
  const Bytes again =
      PkeEncrypt(ek, std::span<const uint8_t, 32>(m, 32), std::span<const uint8_t>(kr + 32, 32));
  // Keep K when the ciphertext re-encrypts to itself, else the rejection secret; no branch.
  const uint8_t same = static_cast<uint8_t>(
      CRYPTO_memcmp(again.data(), ciphertext.data(), ciphertext.size()) == 0 ? 0xff : 0x00);
  std::vector<uint8_t> out(32);
  for (int i = 0; i < 32; ++i)
    out[i] = static_cast<uint8_t>((kr[i] & same) | (rejected[i] & ~same));
  OPENSSL_cleanse(m, sizeof(m));
  OPENSSL_cleanse(kr, sizeof(kr));
  return out;
}

}  // namespace tarsel::common::crypto
