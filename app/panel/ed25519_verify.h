#pragma once

#include <QByteArray>

namespace nerovik::panel {

// Ed25519 (RFC 8032, pure, no context) with the strict encodings: a key or R whose y is not
// below 2^255 - 19, or that encodes x = 0 with the sign bit set, and an S not below the group
// order are refused before OpenSSL does the arithmetic. Any failure counts as invalid.
bool ed25519Verify(const QByteArray& message, const QByteArray& publicKey,
                   const QByteArray& signature);

}  // namespace nerovik::panel
