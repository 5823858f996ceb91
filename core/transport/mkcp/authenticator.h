#pragma once
// The two packet authenticators of mKCP. Without a seed a keyless checksum (FNV-1a plus a
// forward XOR chain) only tells datagrams of this protocol from noise; with one, AES-128-GCM
// keyed by SHA-256(seed)[0..16] protects them. Neither authenticates additional data and
// neither holds state between datagrams.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/crypto/aead.h"
#include "common/errors/result.h"

namespace tarsel::transport::mkcp {

// "mkcp: invalid auth"
extern const Error kInvalidAuth;

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  virtual size_t NonceSize() const = 0;
  virtual size_t Overhead() const = 0;
  // Writes plaintext.size() + Overhead() bytes to out (which must not overlap plaintext).
  virtual void Seal(uint8_t* out, std::span<const uint8_t> nonce,
                    std::span<const uint8_t> plaintext) = 0;
  // Opens `body` in place and returns the plaintext inside it.
  virtual Result<std::span<uint8_t>> Open(std::span<const uint8_t> nonce,
                                          std::span<uint8_t> body) = 0;
};

class SimpleAuthenticator final : public Authenticator {
 public:
  size_t NonceSize() const override { return 0; }
  size_t Overhead() const override { return 6; }
  void Seal(uint8_t* out, std::span<const uint8_t> nonce,
            std::span<const uint8_t> plaintext) override;
  Result<std::span<uint8_t>> Open(std::span<const uint8_t> nonce, std::span<uint8_t> body) override;
};

class SeedAuthenticator final : public Authenticator {
 public:
  static Result<std::unique_ptr<SeedAuthenticator>> New(const std::string& seed);
  explicit SeedAuthenticator(common::crypto::AeadPtr aead) : aead_(std::move(aead)) {}
  size_t NonceSize() const override { return 12; }
  size_t Overhead() const override { return 16; }
  void Seal(uint8_t* out, std::span<const uint8_t> nonce,
            std::span<const uint8_t> plaintext) override;
  Result<std::span<uint8_t>> Open(std::span<const uint8_t> nonce, std::span<uint8_t> body) override;

 private:
  common::crypto::AeadPtr aead_;
};

}  // namespace tarsel::transport::mkcp
