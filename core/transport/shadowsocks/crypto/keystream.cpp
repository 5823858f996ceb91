/*
 * Implements the key streams over two libraries: OpenSSL for AES and RC4, libsodium for the ChaCha
 * family. The New functions pick a cipher and return an object that keeps its own position, so
 * consecutive calls continue one keystream however the data is split. Callers must pass keys and
 * nonces of the right size. A failed OpenSSL call on a stream aborts the process, since
 * XorKeyStream has no way to return an error.
 */
#include "transport/shadowsocks/crypto/keystream.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tarsel::transport::shadowsocks::crypto {
namespace {

void Check(int ok) {
  if (ok != 1) std::abort();
}

class EvpStream final : public KeyStream {
 public:
  EvpStream(const EVP_CIPHER* cipher, std::span<const uint8_t> key, std::span<const uint8_t> iv,
            bool encrypt)
      : ctx_(EVP_CIPHER_CTX_new()) {
    if (ctx_ == nullptr) std::abort();
    // Initialised in two steps because the key length must be set after the cipher is chosen and
    // before the key is loaded: RC4 takes keys of varying length. The second call passes a null
    // cipher to keep the first choice, and a null IV when there is none, as for RC4.
    Check(EVP_CipherInit_ex(ctx_, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0));
    Check(EVP_CIPHER_CTX_set_key_length(ctx_, static_cast<int>(key.size())));
    Check(EVP_CipherInit_ex(ctx_, nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                            encrypt ? 1 : 0));
  }
  ~EvpStream() override { EVP_CIPHER_CTX_free(ctx_); }

  void XorKeyStream(uint8_t* dst, std::span<const uint8_t> src) override {
    while (!src.empty()) {
      // The length parameter is an int, so long runs go in pieces of at most 2^30 bytes; the
      // context carries the position from one piece to the next.
      const size_t n = src.size() < (1u << 30) ? src.size() : (1u << 30);
      int out = 0;
      Check(EVP_CipherUpdate(ctx_, dst, &out, src.data(), static_cast<int>(n)));
      dst += n;
      src = src.subspan(n);
    }
  }

 private:
  EVP_CIPHER_CTX* ctx_;
};

// A size other than 16 or 24 selects the 256-bit cipher, and any but 32 then fails at the key
// length call in EvpStream and aborts.
const EVP_CIPHER* AesCtr(size_t key) {
  return key == 16 ? EVP_aes_128_ctr() : key == 24 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
}

const EVP_CIPHER* AesCfb(size_t key) {
  return key == 16 ? EVP_aes_128_cfb128() : key == 24 ? EVP_aes_192_cfb128() : EVP_aes_256_cfb128();
}

// RC4 lives in OpenSSL's legacy provider; it is loaded into a library context of its own so
// that the rest of the process keeps the default algorithm set.
const EVP_CIPHER* Rc4() {
  // Runs once, on first use, and the result is kept: after a failed load each later call returns
  // null too, which NewRc4 turns into an error.
  static const EVP_CIPHER* cipher = [] {
    OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
    if (lib == nullptr || OSSL_PROVIDER_load(lib, "legacy") == nullptr) return (EVP_CIPHER*)nullptr;
    return EVP_CIPHER_fetch(lib, "RC4", nullptr);
  }();
  return cipher;
}

// The ChaCha family through libsodium's counter-addressed XOR: the stream position is kept in
// bytes, a partial block at the front is served from one generated block.
enum class Chacha { kOriginal, kIetf, kX };

class ChachaStream final : public KeyStream {
 public:
  ChachaStream(Chacha kind, std::span<const uint8_t> key, std::span<const uint8_t> nonce)
      : kind_(kind) {
    if (sodium_init() < 0) std::abort();
    // Exactly 32 key bytes are read whatever the span's size. The nonce may be at most 24 bytes; a
    // shorter one leaves the rest of nonce_ zero.
    std::memcpy(key_.data(), key.data(), key_.size());
    std::memcpy(nonce_.data(), nonce.data(), nonce.size());
  }
  ~ChachaStream() override { sodium_memzero(key_.data(), key_.size()); }

  void XorKeyStream(uint8_t* dst, std::span<const uint8_t> src) override {
    size_t in_block = pos_ % 64;
    if (in_block != 0 && !src.empty()) {
      std::array<uint8_t, 64> block{};
      // XORing a zeroed block yields the raw keystream. With pos_ at 100 this is block 1, in_block
      // is 36, and up to 28 bytes are served, which brings pos_ to 128.
      Xor(block.data(), block.data(), 64, pos_ / 64);
      const size_t n = std::min(src.size(), 64 - in_block);
      for (size_t i = 0; i < n; ++i)
        dst[i] = src[i] ^ block[in_block + i];
      pos_ += n;
      dst += n;
      src = src.subspan(n);
    }
    while (!src.empty()) {
      uint64_t block = pos_ / 64;
      size_t n = src.size();
      if (kind_ == Chacha::kIetf) {
        // The 32-bit counter wraps to 0 instead of running into the nonce.
        const uint64_t left = (uint64_t{1} << 32) - (block & 0xFFFFFFFFu);
        // Cutting at the wrap lets the next pass start from counter 0. At block 0xFFFFFFFF left is
        // 1, so 200 bytes are split into 64 and 136.
        if (n / 64 >= left) n = left * 64;
      }
      Xor(dst, src.data(), n, block);
      pos_ += n;
      dst += n;
      src = src.subspan(n);
    }
  }

 private:
  void Xor(uint8_t* dst, const uint8_t* src, size_t n, uint64_t block) {
    switch (kind_) {
      case Chacha::kOriginal:
        crypto_stream_chacha20_xor_ic(dst, src, n, nonce_.data(), block, key_.data());
        break;
      case Chacha::kIetf:
        crypto_stream_chacha20_ietf_xor_ic(dst, src, n, nonce_.data(), static_cast<uint32_t>(block),
                                           key_.data());
        break;
      case Chacha::kX:
        crypto_stream_xchacha20_xor_ic(dst, src, n, nonce_.data(), block, key_.data());
        break;
    }
  }

  Chacha kind_;
  std::array<uint8_t, 32> key_{};
  std::array<uint8_t, 24> nonce_{};
  // Bytes of keystream used so far; the block number and the offset inside it both come from this.
  uint64_t pos_ = 0;
};

}  // namespace

KeyStreamPtr NewAesCtr(std::span<const uint8_t> key, std::span<const uint8_t> iv) {
  return std::make_unique<EvpStream>(AesCtr(key.size()), key, iv, true);
}

KeyStreamPtr NewAesCfb(std::span<const uint8_t> key, std::span<const uint8_t> iv, bool encrypt) {
  return std::make_unique<EvpStream>(AesCfb(key.size()), key, iv, encrypt);
}

Result<KeyStreamPtr> NewRc4(std::span<const uint8_t> key) {
  const EVP_CIPHER* rc4 = Rc4();
  if (rc4 == nullptr) return Error::New("crypto/rc4: cipher not available");
  return KeyStreamPtr(std::make_unique<EvpStream>(rc4, key, std::span<const uint8_t>{}, true));
}

KeyStreamPtr NewChacha20(std::span<const uint8_t> key, std::span<const uint8_t> nonce) {
  return std::make_unique<ChachaStream>(Chacha::kOriginal, key, nonce);
}

KeyStreamPtr NewChacha20Ietf(std::span<const uint8_t> key, std::span<const uint8_t> nonce) {
  return std::make_unique<ChachaStream>(Chacha::kIetf, key, nonce);
}

KeyStreamPtr NewXChacha20(std::span<const uint8_t> key, std::span<const uint8_t> nonce) {
  return std::make_unique<ChachaStream>(Chacha::kX, key, nonce);
}

// Feeding the parts one after the other gives the hash of their concatenation without copying them
// together.
std::array<uint8_t, 16> Md5(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  std::array<uint8_t, 16> out{};
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  if (c == nullptr) std::abort();
  unsigned int n = 0;
  Check(EVP_DigestInit_ex(c, EVP_md5(), nullptr));
  Check(EVP_DigestUpdate(c, a.data(), a.size()));
  Check(EVP_DigestUpdate(c, b.data(), b.size()));
  Check(EVP_DigestFinal_ex(c, out.data(), &n));
  EVP_MD_CTX_free(c);
  return out;
}

}  // namespace tarsel::transport::shadowsocks::crypto
