#include "common/net/websocket.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>

namespace tarsel::common::net {

void MaskWebSocket(uint32_t key, std::span<uint8_t> data) {
  uint8_t* p = data.data();
  size_t n = data.size();
  // Eight bytes at a time with the key in both halves of the word.
  const uint64_t key64 = (static_cast<uint64_t>(key) << 32) | key;
  uint8_t key_bytes[8];
  for (int i = 0; i < 8; ++i)
    key_bytes[i] = static_cast<uint8_t>(key64 >> (8 * i));
  uint64_t k;
  std::memcpy(&k, key_bytes, 8);  // the key bytes in memory order, whatever the byte order
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    v ^= k;
    std::memcpy(p, &v, 8);
    p += 8;
    n -= 8;
  }
  for (size_t i = 0; i < n; ++i)
    p[i] ^= key_bytes[i % 4];
}

std::string GetWebSocketSecAccept(std::string_view key) {
  static constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<uint8_t, 60> block{};
  std::memcpy(block.data(), key.data(), key.size() < 24 ? key.size() : 24);
  std::memcpy(block.data() + 24, kGuid, 36);
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(block.data(), block.size(), digest);
  char out[29];
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), digest, SHA_DIGEST_LENGTH);
  return std::string(out, 28);
}

}  // namespace tarsel::common::net
