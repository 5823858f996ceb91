#include "transport/hysteria/xplus.h"

#include <openssl/sha.h>

#include <vector>

namespace tarsel::transport::hysteria {

namespace {

std::array<uint8_t, 32> Sha256Mask(std::string_view key, std::span<const uint8_t> salt) {
  std::array<uint8_t, 32> mask{};
  std::vector<uint8_t> input(key.begin(), key.end());
  input.insert(input.end(), salt.begin(), salt.end());
  SHA256(input.data(), input.size(), mask.data());
  return mask;
}

}  // namespace

XPlus::XPlus(std::string key) : SaltedXor(kSaltLength, &Sha256Mask, std::move(key)) {}

}  // namespace tarsel::transport::hysteria
