#pragma once
// The AEAD of hidden records: AES-128-GCM whose 12-byte nonce is the derived nonce mask with
// bytes 4..11 XORed with an 8-byte record counter. The counter is little-endian and starts at
// all 0xFF, so the first record uses counter 0 (unlike TLS 1.3's big-endian sequence number).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/crypto/aead.h"
#include "common/errors/result.h"

namespace tarsel::transport::tlsmirror {

inline constexpr size_t kRecordTagSize = 16;

// A little-endian record counter: byte 0 counts, a carry moves up only when a byte wraps.
class NonceCounter {
 public:
  const std::array<uint8_t, 8>& Next();

 private:
  std::array<uint8_t, 8> value_{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
};

// AES-GCM keyed for one direction, with the nonce mask applied to every counter.
class XorNonceAead {
 public:
  static Result<XorNonceAead> New(std::span<const uint8_t> key, std::span<const uint8_t> mask);

  void Seal(uint8_t* out, std::span<const uint8_t, 8> counter, std::span<const uint8_t> plain);
  Error Open(uint8_t* out, std::span<const uint8_t, 8> counter, std::span<const uint8_t> sealed);

 private:
  XorNonceAead(common::crypto::AeadPtr aead, std::span<const uint8_t> mask);
  std::array<uint8_t, 12> Nonce(std::span<const uint8_t, 8> counter) const;

  common::crypto::AeadPtr aead_;
  std::array<uint8_t, 12> mask_{};
};

class Encryptor {
 public:
  static Result<Encryptor> New(std::span<const uint8_t> key, std::span<const uint8_t> mask);

  // Appends ciphertext and tag of `plain` to `out`, using the next counter value.
  void Seal(std::vector<uint8_t>& out, std::span<const uint8_t> plain);

 private:
  explicit Encryptor(XorNonceAead aead) : aead_(std::move(aead)) {}
  NonceCounter counter_;
  XorNonceAead aead_;
};

class Decryptor {
 public:
  static Result<Decryptor> New(std::span<const uint8_t> key, std::span<const uint8_t> mask);

  // Opens ciphertext and tag into `plain`. A record that does not open leaves the expected
  // counter where it was: records of the real TLS session pass through here too and must not
  // use up counter values.
  Error Open(std::span<const uint8_t> sealed, std::vector<uint8_t>& plain);

 private:
  explicit Decryptor(XorNonceAead aead) : aead_(std::move(aead)) {}
  NonceCounter counter_;
  std::optional<std::array<uint8_t, 8>> pending_;
  XorNonceAead aead_;
};

}  // namespace tarsel::transport::tlsmirror
