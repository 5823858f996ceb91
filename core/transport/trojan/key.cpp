#include "transport/trojan/key.h"

#include <openssl/sha.h>

#include <array>

namespace tarsel::transport::trojan {

std::string Key(std::string_view password) {
  std::array<uint8_t, SHA224_DIGEST_LENGTH> digest;
  SHA224(reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(kKeyLength);
  for (uint8_t b : digest) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 0x0f]);
  }
  return key;
}

}  // namespace tarsel::transport::trojan
