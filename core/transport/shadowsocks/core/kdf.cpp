/*
 * Builds the key by appending 16-byte MD5 blocks until there is enough, then cuts the surplus: 24
 * bytes take two blocks and lose the last 8.
 */
#include "transport/shadowsocks/core/kdf.h"

#include "transport/shadowsocks/crypto/keystream.h"

namespace tarsel::transport::shadowsocks::core {

std::vector<uint8_t> Kdf(std::string_view password, size_t keyLen) {
  const std::span<const uint8_t> pw{reinterpret_cast<const uint8_t*>(password.data()),
                                    password.size()};
  std::vector<uint8_t> out;
  std::array<uint8_t, 16> prev{};
  bool first = true;
  while (out.size() < keyLen) {
    // The first block hashes the password alone; chaining the zeroed prev in as well would hash 16
    // extra bytes and change the key.
    prev = first ? crypto::Md5(pw) : crypto::Md5(prev, pw);
    first = false;
    out.insert(out.end(), prev.begin(), prev.end());
  }
  out.resize(keyLen);
  return out;
}

}  // namespace tarsel::transport::shadowsocks::core
