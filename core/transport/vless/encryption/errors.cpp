/*
 * Defines the fixed error values of the encrypted stream in one place, for callers to compare
 * with, and builds the one error whose text depends on data.
 */
#include "transport/vless/encryption/errors.h"

#include <string>

namespace tarsel::transport::vless::encryption {

const Error kInvalidHeader = Error::New("invalid header");
const Error kNewHandshakeNeeded = Error::New("new handshake needed");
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

// Lists the bytes in decimal, separated by spaces: {1, 255} gives "unexpected hash32: [1 255]" and
// no bytes give "[]". As the text varies, a caller can match only its start.
Error UnexpectedHash32Error(std::span<const uint8_t> hash) {
  std::string list = "[";
  for (size_t i = 0; i < hash.size(); ++i) {
    if (i > 0) list += ' ';
    list += std::to_string(hash[i]);
  }
  list += ']';
  return Error::New("unexpected hash32: " + list);
}

}  // namespace tarsel::transport::vless::encryption
