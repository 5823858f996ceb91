/*
 * Gets a token's expiry without checking its signature: the text is split at the dots, the middle
 * part decoded and "exp" looked up in the resulting JSON.
 */
#include "app/screens/support/jwt_expiry.h"

#include <QByteArray>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "app/screens/support/chat_records.h"

namespace nerovik::support {

std::optional<std::int64_t> jwtExpiry(const QString& token) {
  const QStringList parts = token.split(QLatin1Char('.'));
  // Empty parts count too: "a..c" passes here with an empty middle.
  if (parts.size() != 3) return std::nullopt;
  const auto decoded = QByteArray::fromBase64Encoding(
      parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                               QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  // With exceptions switched off, malformed JSON yields a discarded value instead of a throw.
  const auto json =
      nlohmann::json::parse(decoded.decoded.begin(), decoded.decoded.end(), nullptr, false);
  return chatJsonInt(chatMember(json, "exp"));
}

}  // namespace nerovik::support
