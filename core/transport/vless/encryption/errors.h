#pragma once
// The error values of the encrypted VLESS stream. Callers recognise them with Is(); the texts
// are the ones servers and clients of this protocol report.
#include <cstdint>
#include <span>

#include "common/errors/errors.h"
#include "transport/shadowsocks/crypto/errors.h"

namespace tarsel::transport::vless::encryption {

// A record header that is not 0x17 0x03 0x03 with a length from 17 to 17000.
extern const Error kInvalidHeader;
// A 0-RTT connection whose ticket the server no longer knows.
extern const Error kNewHandshakeNeeded;
// The stream ended inside a handshake field or a record (the stream cipher layers' value).
using shadowsocks::crypto::kUnexpectedEOF;

extern const Error kUninitialized;
extern const Error kAlreadyInitialized;
extern const Error kEmptyNfsPKeysBytes;
extern const Error kEmptyNfsSKeysBytes;
extern const Error kX25519HighBit;
extern const Error kTooShortLength;
extern const Error kZeroRttNotAllowed;
extern const Error kExpiredTicket;
extern const Error kReplayDetected;
// The secure random source failed (the stream cipher layers' value).
using shadowsocks::crypto::kRandomFailed;

// "unexpected hash32: [b0 b1 ...]" for a relay hash that does not match the next key.
Error UnexpectedHash32Error(std::span<const uint8_t> hash);

// Fills p from the system's secure random source.
using shadowsocks::crypto::RandomBytes;

}  // namespace tarsel::transport::vless::encryption
