/*
 * Implements the hashes, ciphers and key derivation of the protocol on OpenSSL, apart from the
 * nested HMAC, FNV-1a and the SHAKE128 sponge, which are worked out here. Kdf stacks ChainHash
 * levels, one for each label, and feeds the key through the top one. The free functions keep
 * nothing between calls, while AesCfb and Shake128 are streams whose position moves with use, so
 * both ends have to consume them in the same order and amounts.
 */
#include "transport/vmess/protocol/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <vector>

namespace tarsel::transport::vmess::protocol {

namespace {

constexpr size_t kHmacBlock = 64;

// One level of the KDF chain: HMAC over the hash of the level below (SHA-256 at the bottom).
// Each level holds its own inner and outer hash state, as nested HMAC objects do.
class ChainHash {
 public:
  // Level 0 is plain SHA-256 without a key; level n is keyed with keys[n - 1] and owns two objects
  // of level n - 1. The number of hash states thus doubles with each label: four keys mean 16
  // SHA-256 contexts at the bottom.
  ChainHash(const std::vector<std::string_view>& keys, size_t level) : level_(level) {
    if (level == 0) {
      sha_.reset(EVP_MD_CTX_new());
      return;
    }
    inner_ = std::make_unique<ChainHash>(keys, level - 1);
    outer_ = std::make_unique<ChainHash>(keys, level - 1);
    std::string_view k = keys[level - 1];
    std::array<uint8_t, 32> hashed;
    // As in HMAC, a key longer than the block is hashed first, here with the hash of the level
    // below and not with plain SHA-256. `hashed` is declared outside the branch because `k` points
    // into it afterwards.
    if (k.size() > kHmacBlock) {
      ChainHash h(keys, level - 1);
      h.Reset();
      h.Update(reinterpret_cast<const uint8_t*>(k.data()), k.size());
      hashed = h.Final();
      k = std::string_view(reinterpret_cast<const char*>(hashed.data()), hashed.size());
    }
    key_.fill(0);
    std::memcpy(key_.data(), k.data(), k.size());
  }

  // Has to run before the first Update and again after Final. It starts only the inner hash; the
  // outer one waits for Final, which has its input.
  void Reset() {
    if (level_ == 0) {
      EVP_DigestInit_ex(sha_.get(), EVP_sha256(), nullptr);
      return;
    }
    std::array<uint8_t, kHmacBlock> pad;
    for (size_t i = 0; i < kHmacBlock; ++i)
      pad[i] = key_[i] ^ 0x36;
    inner_->Reset();
    inner_->Update(pad.data(), pad.size());
  }

  void Update(const uint8_t* p, size_t n) {
    if (level_ == 0) {
      EVP_DigestUpdate(sha_.get(), p, n);
    } else {
      inner_->Update(p, n);
    }
  }

  std::array<uint8_t, 32> Final() {
    std::array<uint8_t, 32> out;
    if (level_ == 0) {
      unsigned int len = 0;
      EVP_DigestFinal_ex(sha_.get(), out.data(), &len);
      return out;
    }
    const std::array<uint8_t, 32> inner = inner_->Final();
    std::array<uint8_t, kHmacBlock> pad;
    for (size_t i = 0; i < kHmacBlock; ++i)
      pad[i] = key_[i] ^ 0x5c;
    outer_->Reset();
    outer_->Update(pad.data(), pad.size());
    // The outer hash sees 96 bytes: the 64-byte pad and the 32-byte inner digest.
    outer_->Update(inner.data(), inner.size());
    return outer_->Final();
  }

 private:
  struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  size_t level_;
  std::unique_ptr<EVP_MD_CTX, MdFree> sha_;
  std::unique_ptr<ChainHash> inner_, outer_;
  std::array<uint8_t, kHmacBlock> key_{};
};

std::vector<uint8_t> Digest(const EVP_MD* md, std::span<const uint8_t> data) {
  std::vector<uint8_t> out(EVP_MD_size(md));
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  return out;
}

}  // namespace

std::array<uint8_t, 32> Kdf(std::span<const uint8_t> key,
                            std::initializer_list<std::string_view> path) {
  // The fixed label keys the lowest HMAC and the last element of `path` the outermost, so the
  // order of the path matters: {a, b} and {b, a} give different keys.
  std::vector<std::string_view> keys{"VMess AEAD KDF"};
  keys.insert(keys.end(), path.begin(), path.end());
  ChainHash h(keys, keys.size());
  h.Reset();
  h.Update(key.data(), key.size());
  return h.Final();
}

Bytes16 Kdf16(std::span<const uint8_t> key, std::initializer_list<std::string_view> path) {
  const std::array<uint8_t, 32> full = Kdf(key, path);
  Bytes16 out;
  std::memcpy(out.data(), full.data(), out.size());
  return out;
}

uint32_t Fnv1a32(std::span<const uint8_t> data) {
  // The xor comes before the multiplication, which wraps modulo 2^32. Empty input returns this
  // start value.
  uint32_t h = 2166136261u;
  for (uint8_t b : data) {
    h ^= b;
    h *= 16777619u;
  }
  return h;
}

Bytes16 Md5(std::span<const uint8_t> data) {
  const std::vector<uint8_t> d = Digest(EVP_md5(), data);
  Bytes16 out;
  std::memcpy(out.data(), d.data(), out.size());
  return out;
}

std::array<uint8_t, 32> Sha256(std::span<const uint8_t> data) {
  const std::vector<uint8_t> d = Digest(EVP_sha256(), data);
  std::array<uint8_t, 32> out;
  std::memcpy(out.data(), d.data(), out.size());
  return out;
}

Bytes16 HmacMd5(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  Bytes16 out;
  unsigned int len = 0;
  HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
       &len);
  return out;
}

namespace {

void AesBlock(const Bytes16& key, const uint8_t* in, uint8_t* out, int encrypt) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(c, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt);
  // With padding on, encryption would add a second block and decryption would hold the only block
  // back; off, 16 bytes in give 16 bytes out.
  EVP_CIPHER_CTX_set_padding(c, 0);
  int len = 0;
  EVP_CipherUpdate(c, out, &len, in, 16);
  EVP_CIPHER_CTX_free(c);
}

}  // namespace

void AesEncryptBlock(const Bytes16& key, const uint8_t* in, uint8_t* out) {
  AesBlock(key, in, out, 1);
}

void AesDecryptBlock(const Bytes16& key, const uint8_t* in, uint8_t* out) {
  AesBlock(key, in, out, 0);
}

std::array<uint8_t, 32> ChachaKey(const Bytes16& key) {
  std::array<uint8_t, 32> out;
  const Bytes16 first = Md5(key);
  const Bytes16 second = Md5(first);
  std::memcpy(out.data(), first.data(), 16);
  std::memcpy(out.data() + 16, second.data(), 16);
  return out;
}

struct AesCfb::Ctx {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  ~Ctx() { EVP_CIPHER_CTX_free(c); }
};

AesCfb::AesCfb(const Bytes16& key, const Bytes16& iv, bool encrypt) : ctx_(new Ctx) {
  EVP_CipherInit_ex(ctx_->c, EVP_aes_128_cfb128(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
}

// Copies the cipher state with its position, so the copy and the original then advance
// independently. ParseLegacyResponse needs this to look ahead.
AesCfb::AesCfb(const AesCfb& other) : ctx_(new Ctx) {
  EVP_CIPHER_CTX_copy(ctx_->c, other.ctx_->c);
}

AesCfb::AesCfb(AesCfb&&) noexcept = default;
AesCfb& AesCfb::operator=(AesCfb&&) noexcept = default;
AesCfb::~AesCfb() = default;

void AesCfb::Apply(uint8_t* data, size_t n) {
  while (n > 0) {
    // OpenSSL takes the length as an int, so larger data goes in parts of at most 2^30 bytes; the
    // stream state carries over between them.
    const int part = static_cast<int>(std::min<size_t>(n, 1 << 30));
    int len = 0;
    EVP_CipherUpdate(ctx_->c, data, &len, data, part);
    data += part;
    n -= static_cast<size_t>(part);
  }
}

namespace {

constexpr std::array<uint64_t, 24> kRoundConstants = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};
constexpr std::array<int, 24> kRotations = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                            27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
// Step i of the permutation moves a lane into kLanes[i], rotated by kRotations[i], so the two
// tables must stay aligned. Step 0 takes lane 1, rotates it by 1 and stores it in lane 10.
constexpr std::array<int, 24> kLanes = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                        15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};
constexpr size_t kShakeRate = 168;

// `n` must be in 1..63, since a shift by 64 is undefined; the callers pass 1 to 62.
uint64_t Rotl(uint64_t x, int n) {
  return (x << n) | (x >> (64 - n));
}

}  // namespace

Shake128::Shake128(std::span<const uint8_t> seed) {
  // Absorb: the seeds used here (16-byte IVs) fit one block; longer ones go block by block.
  size_t off = 0;
  while (seed.size() - off >= kShakeRate) {
    for (size_t i = 0; i < kShakeRate; ++i)
      state_[i / 8] ^= static_cast<uint64_t>(seed[off + i]) << (8 * (i % 8));
    Permute();
    off += kShakeRate;
  }
  const size_t rest = seed.size() - off;
  for (size_t i = 0; i < rest; ++i)
    state_[i / 8] ^= static_cast<uint64_t>(seed[off + i]) << (8 * (i % 8));
  // 0x1F holds the SHAKE suffix and the first padding bit, 0x80 the last one. After a 16-byte seed
  // they land in lane 2 and in the top byte of lane 20; with 167 bytes left over they share a
  // byte, which the xor allows.
  state_[rest / 8] ^= 0x1FULL << (8 * (rest % 8));
  state_[(kShakeRate - 1) / 8] ^= 0x80ULL << (8 * ((kShakeRate - 1) % 8));
  // Marks the block as used up, so the first Read runs the permutation that the last absorbed
  // block still needs.
  used_ = kShakeRate;
}

void Shake128::Permute() {
  for (uint64_t rc : kRoundConstants) {
    uint64_t c[5];
    for (int x = 0; x < 5; ++x)
      c[x] = state_[x] ^ state_[x + 5] ^ state_[x + 10] ^ state_[x + 15] ^ state_[x + 20];
    for (int x = 0; x < 5; ++x) {
      const uint64_t d = c[(x + 4) % 5] ^ Rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5)
        state_[y + x] ^= d;
    }
    uint64_t t = state_[1];
    for (int i = 0; i < 24; ++i) {
      const int j = kLanes[i];
      // The lane about to be overwritten is saved first, as it is the one the next step moves.
      const uint64_t next = state_[j];
      state_[j] = Rotl(t, kRotations[i]);
      t = next;
    }
    for (int y = 0; y < 25; y += 5) {
      // Each new lane depends on two neighbours of its row, so the row is copied before it is
      // changed.
      uint64_t row[5];
      for (int x = 0; x < 5; ++x)
        row[x] = state_[y + x];
      for (int x = 0; x < 5; ++x)
        state_[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
    }
    state_[0] ^= rc;
  }
}

void Shake128::Read(uint8_t* out, size_t n) {
  while (n > 0) {
    if (used_ == kShakeRate) {
      Permute();
      for (size_t i = 0; i < kShakeRate; ++i)
        block_[i] = static_cast<uint8_t>(state_[i / 8] >> (8 * (i % 8)));
      used_ = 0;
    }
    // A read may cross blocks: with used_ at 167, a 2-byte read takes one byte, permutes, and
    // takes the other from the new block.
    const size_t take = std::min(n, kShakeRate - used_);
    std::memcpy(out, block_.data() + used_, take);
    used_ += take;
    out += take;
    n -= take;
  }
}

uint16_t Shake128::Next16() {
  uint8_t b[2];
  Read(b, 2);
  // The first byte is the high one: 0x12, 0x34 gives 0x1234. Each call takes two bytes, so one
  // call more or less at either end shifts all later values.
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

}  // namespace tarsel::transport::vmess::protocol
