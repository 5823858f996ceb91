#pragma once
// The primitives of the VMess protocol: its key derivation (a chain of HMAC-SHA256 whose inner
// hash is the HMAC of the previous level), FNV-1a, MD5, SHA-256, single AES blocks, the AES-128
// CFB stream of the legacy format and the SHAKE128 stream that masks chunk sizes.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>

namespace tarsel::transport::vmess::protocol {

using Bytes16 = std::array<uint8_t, 16>;

// The HMAC chain keyed with "VMess AEAD KDF" and then with each of `path`, applied to `key`.
std::array<uint8_t, 32> Kdf(std::span<const uint8_t> key,
                            std::initializer_list<std::string_view> path);
Bytes16 Kdf16(std::span<const uint8_t> key, std::initializer_list<std::string_view> path);

uint32_t Fnv1a32(std::span<const uint8_t> data);
Bytes16 Md5(std::span<const uint8_t> data);
std::array<uint8_t, 32> Sha256(std::span<const uint8_t> data);
// HMAC-MD5, the legacy format's user hash.
Bytes16 HmacMd5(std::span<const uint8_t> key, std::span<const uint8_t> data);

void AesEncryptBlock(const Bytes16& key, const uint8_t* in, uint8_t* out);
void AesDecryptBlock(const Bytes16& key, const uint8_t* in, uint8_t* out);

// The 32-byte ChaCha20-Poly1305 key made from a 16-byte body key: MD5 of it, then MD5 of that.
std::array<uint8_t, 32> ChachaKey(const Bytes16& key);

// AES-128 in CFB mode with a 128-bit segment, as a stream: calls may split the data anywhere.
class AesCfb {
 public:
  AesCfb(const Bytes16& key, const Bytes16& iv, bool encrypt);
  AesCfb(const AesCfb& other);
  AesCfb(AesCfb&&) noexcept;
  AesCfb& operator=(AesCfb&&) noexcept;
  ~AesCfb();
  AesCfb& operator=(const AesCfb&) = delete;
  void Apply(uint8_t* data, size_t n);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// SHAKE128 read as an endless stream. OpenSSL 3.0 can squeeze an XOF only once, so the
// sponge is kept here.
class Shake128 {
 public:
  explicit Shake128(std::span<const uint8_t> seed);
  void Read(uint8_t* out, size_t n);
  uint16_t Next16();

 private:
  void Permute();
  std::array<uint64_t, 25> state_{};
  std::array<uint8_t, 168> block_{};
  size_t used_ = 168;
};

}  // namespace tarsel::transport::vmess::protocol
