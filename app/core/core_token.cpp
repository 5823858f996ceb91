#include "app/core/core_token.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace nerovik::core {

std::string newCoreToken() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes for the core token");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 0x0F];
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return token;
}

bool tokenMatches(std::string_view line, std::string_view token) {
  if (token.empty() || line.size() != token.size()) return false;
  return CRYPTO_memcmp(line.data(), token.data(), token.size()) == 0;
}

}  // namespace nerovik::core
