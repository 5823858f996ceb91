#pragma once
// The post-quantum hybrid age identity, "AGE-SECRET-KEY-PQ-1...": HPKE with the X-Wing KEM
// (ML-KEM-768 combined with X25519), HKDF-SHA-256 and ChaCha20-Poly1305, stanza type
// "mlkem768x25519".
#include <array>
#include <string_view>

#include "component/age/identity.h"

namespace tarsel::component::age {

inline constexpr std::string_view kHybridStanzaType = "mlkem768x25519";
inline constexpr std::string_view kHybridInfo = "age-encryption.org/mlkem768x25519";

// The X-Wing key pair expanded from a 32-byte seed.
struct XWingKeys {
  Bytes mlkem_encapsulation_key;
  Bytes mlkem_decapsulation_key;
  Bytes x25519_secret;
  Bytes x25519_public;
};
XWingKeys ExpandXWingSeed(std::span<const uint8_t> seed);

// X-Wing's combination of the two shared secrets with the X25519 share and public key.
Bytes XWingCombine(std::span<const uint8_t> mlkem_secret, std::span<const uint8_t> x25519_secret,
                   std::span<const uint8_t> x25519_share, std::span<const uint8_t> x25519_public);

// HPKE's base-mode key and nonce for a KEM secret and the info text.
struct HpkeContext {
  Bytes key;
  Bytes base_nonce;
};
HpkeContext HpkeKeySchedule(std::span<const uint8_t> shared_secret, std::string_view info);

class HybridIdentity final : public Identity {
 public:
  // The Bech32 text; errors name what is wrong, never the text.
  static Result<std::shared_ptr<HybridIdentity>> Parse(std::string_view text);
  explicit HybridIdentity(std::span<const uint8_t> seed);
  ~HybridIdentity() override;

  Result<std::optional<Bytes>> Unwrap(const std::vector<Stanza>& stanzas) const override;

 private:
  XWingKeys keys_;
};

}  // namespace tarsel::component::age
