#include "transport/vless/encryption/errors.h"

#include <openssl/rand.h>

#include <climits>
#include <string>

namespace tarsel::transport::vless::encryption {

const Error kInvalidHeader = Error::New("invalid header");
const Error kNewHandshakeNeeded = Error::New("new handshake needed");
const Error kUnexpectedEOF = Error::New("unexpected EOF");
const Error kUninitialized = Error::New("uninitialized");
const Error kAlreadyInitialized = Error::New("already initialized");
const Error kEmptyNfsPKeysBytes = Error::New("empty nfsPKeysBytes");
const Error kEmptyNfsSKeysBytes = Error::New("empty nfsSKeysBytes");
const Error kX25519HighBit =
    Error::New("the highest bit of the last byte of the peer-sent X25519 public key is not 0");
const Error kTooShortLength = Error::New("too short length");
const Error kZeroRttNotAllowed = Error::New("0-RTT is not allowed");
const Error kExpiredTicket = Error::New("expired ticket");
const Error kReplayDetected = Error::New("replay detected");
const Error kRandomFailed = Error::New("crypto/rand: random source failed");

Error UnexpectedHash32Error(std::span<const uint8_t> hash) {
  std::string list = "[";
  for (size_t i = 0; i < hash.size(); ++i) {
    if (i > 0) list += ' ';
    list += std::to_string(hash[i]);
  }
  list += ']';
  return Error::New("unexpected hash32: " + list);
}

Error RandomBytes(std::span<uint8_t> p) {
  while (!p.empty()) {
    const size_t n = p.size() < static_cast<size_t>(INT_MAX) ? p.size() : INT_MAX;
    if (RAND_bytes(p.data(), static_cast<int>(n)) != 1) return kRandomFailed;
    p = p.subspan(n);
  }
  return {};
}

}  // namespace tarsel::transport::vless::encryption
