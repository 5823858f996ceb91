#pragma once
// The native age identity, "AGE-SECRET-KEY-1...": X25519 with ChaCha20-Poly1305 key wrapping.
#include <array>
#include <string_view>

#include "component/age/identity.h"

namespace tarsel::component::age {

class X25519Identity final : public Identity {
 public:
  // The Bech32 text; errors name what is wrong, never the text.
  static Result<std::shared_ptr<X25519Identity>> Parse(std::string_view text);
  explicit X25519Identity(std::span<const uint8_t, 32> secret);
  ~X25519Identity() override;

  Result<std::optional<Bytes>> Unwrap(const std::vector<Stanza>& stanzas) const override;

 private:
  std::array<uint8_t, 32> secret_;
  Bytes public_key_;
};

}  // namespace tarsel::component::age
