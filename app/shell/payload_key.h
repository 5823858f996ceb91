#pragma once

#include <QByteArray>
#include <QString>

namespace nerovik::shell {

// Joins two stored key pieces into a secret: each piece is hexadecimal (trimmed, non-empty, of
// even length), both decode to the same number of bytes, and the XOR of the two is read as
// UTF-8 (malformed sequences replaced). "" when the pieces cannot be combined.
QString combineKeyPieces(const QString& a, const QString& b);

// The AES key of subscription payloads, combined once from the two pieces given to the build
// (NV_PAYLOAD_KEY_PIECE_A and NV_PAYLOAD_KEY_PIECE_B). Empty, so nothing decrypts, unless the
// combined text is 16, 24 or 32 bytes long.
QByteArray subscriptionPayloadKey();

// The key itself when it is 16, 24 or 32 bytes long, else empty.
QByteArray acceptedAesKey(const QString& combined);

}  // namespace nerovik::shell
