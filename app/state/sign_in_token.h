#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace nerovik::state {

// The JSON object in the middle part of a sign-in token ("header.payload.signature", optionally
// preceded by "Bearer " in any letter case). None for anything else: another number of parts,
// bad base64url, malformed UTF-8, JSON that is not an object. The signature is not checked: the
// app only reads its own session id from the token, the panel checks the token.
std::optional<QJsonObject> decodeJwtPayload(const QString& token);

// The session id that the token's payload names in "session": none when there is no payload or
// the member is missing, not a text, or empty. Never fails.
std::optional<QString> sessionFromAuthData(const QString& authData);

}  // namespace nerovik::state
