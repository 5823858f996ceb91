#pragma once
// Kdf: the Shadowsocks password-to-key derivation (OpenSSL's EVP_BytesToKey with MD5, one
// round, no salt): MD5 blocks chained over the password until keyLen bytes are made.
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarsel::transport::shadowsocks::core {

std::vector<uint8_t> Kdf(std::string_view password, size_t keyLen);

}  // namespace tarsel::transport::shadowsocks::core
