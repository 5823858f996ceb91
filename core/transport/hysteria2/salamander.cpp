#include "transport/hysteria2/salamander.h"

#include <sodium.h>

namespace tarsel::transport::hysteria2 {

namespace {

std::array<uint8_t, 32> Blake2bMask(std::string_view key, std::span<const uint8_t> salt) {
  std::array<uint8_t, 32> mask{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, mask.size());
  crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(key.data()), key.size());
  crypto_generichash_update(&state, salt.data(), salt.size());
  crypto_generichash_final(&state, mask.data(), mask.size());
  return mask;
}

}  // namespace

Salamander::Salamander(std::string key) : SaltedXor(kSaltLength, &Blake2bMask, std::move(key)) {}

}  // namespace tarsel::transport::hysteria2
