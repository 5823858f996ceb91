#pragma once
// HPKE (RFC 9180) in base mode with DHKEM(X25519, HKDF-SHA256) and HKDF-SHA256, sealing with
// AES-128-GCM, AES-256-GCM or ChaCha20-Poly1305: what ECH needs. OpenSSL 3.0 has no HPKE.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/crypto/aead.h"
#include "common/errors/result.h"

namespace tarsel::common::crypto::hpke {

using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t kDhkemX25519HkdfSha256 = 0x0020;
inline constexpr uint16_t kHkdfSha256 = 0x0001;
inline constexpr uint16_t kAes128Gcm = 0x0001;
inline constexpr uint16_t kAes256Gcm = 0x0002;
inline constexpr uint16_t kChaCha20Poly1305 = 0x0003;

struct Suite {
  uint16_t kem = kDhkemX25519HkdfSha256;
  uint16_t kdf = kHkdfSha256;
  uint16_t aead = kAes128Gcm;
};

// True for the suites this implementation runs.
bool Supported(const Suite& suite);

// A sealing or opening context: each call uses the next sequence number.
class Context {
 public:
  Bytes Seal(std::span<const uint8_t> aad, std::span<const uint8_t> plaintext);
  Result<Bytes> Open(std::span<const uint8_t> aad, std::span<const uint8_t> ciphertext);
  Bytes Export(std::span<const uint8_t> exporter_context, size_t length) const;

  // Exposed for the standard's test vectors.
  const Bytes& Key() const { return key_; }
  const Bytes& BaseNonce() const { return base_nonce_; }
  const Bytes& ExporterSecret() const { return exporter_secret_; }

 private:
  friend Result<Context> MakeContext(const Suite&, std::span<const uint8_t>,
                                     std::span<const uint8_t>);
  Bytes Nonce() const;

  Suite suite_;
  AeadPtr aead_;
  Bytes key_;
  Bytes base_nonce_;
  Bytes exporter_secret_;
  uint64_t sequence_ = 0;
};

// The X25519 key pair derived from `ikm` (DeriveKeyPair): {private, public}.
std::pair<Bytes, Bytes> DeriveKeyPair(std::span<const uint8_t> ikm);

// The sender's side: the encapsulated key and the context. The ephemeral private key is fresh,
// or `ephemeral_private` when given (tests).
Result<std::pair<Bytes, Context>> SetupBaseS(const Suite& suite,
                                             std::span<const uint8_t> recipient_public,
                                             std::span<const uint8_t> info,
                                             std::optional<Bytes> ephemeral_private = {});
// The recipient's side.
Result<Context> SetupBaseR(const Suite& suite, std::span<const uint8_t> enc,
                           std::span<const uint8_t> recipient_private,
                           std::span<const uint8_t> info);

}  // namespace tarsel::common::crypto::hpke
