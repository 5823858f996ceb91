/*
 * Defines the error values shared by the cipher layers and fills buffers from OpenSSL's random
 * generator.
 */
#include "transport/shadowsocks/crypto/errors.h"

#include <openssl/rand.h>

#include <climits>

namespace tarsel::transport::shadowsocks::crypto {

const Error kUnexpectedEOF = Error::New("unexpected EOF");
const Error kShortPacket = Error::New("short packet");
const Error kShortBuffer = Error::New("short buffer");
const Error kRandomFailed = Error::New("crypto/rand: random source failed");

Error RandomBytes(std::span<uint8_t> p) {
  while (!p.empty()) {
    // RAND_bytes takes its length as an int, so a larger span is filled in several calls.
    const size_t n = p.size() < static_cast<size_t>(INT_MAX) ? p.size() : INT_MAX;
    // After a failure p may be partly filled, so the caller must not use it.
    if (RAND_bytes(p.data(), static_cast<int>(n)) != 1) return kRandomFailed;
    p = p.subspan(n);
  }
  return {};
}

}  // namespace tarsel::transport::shadowsocks::crypto
