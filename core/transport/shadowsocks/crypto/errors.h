#pragma once
// Errors shared by the Shadowsocks cipher layers.
#include <span>

#include "common/crypto/errors.h"
#include "common/errors/errors.h"

namespace tarsel::transport::shadowsocks::crypto {

// A connection ended inside a salt, IV, length or payload.
extern const Error kUnexpectedEOF;
// A received datagram too short for its salt or IV (and tag): "short packet".
extern const Error kShortPacket;
// A destination buffer too small for a packet.
extern const Error kShortBuffer;
// An AEAD open found a wrong tag.
using common::crypto::kAuthFailed;
// The secure random source failed.
extern const Error kRandomFailed;

// "key size error: need <n> bytes"
using common::crypto::KeySizeError;

// Fills p from the system's secure random source.
Error RandomBytes(std::span<uint8_t> p);

}  // namespace tarsel::transport::shadowsocks::crypto
