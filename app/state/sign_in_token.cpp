#include "app/state/sign_in_token.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

#include "app/shell/strict_utf8.h"

namespace nerovik::state {

namespace {

// Unpadded base64url, with the padding accepted when present.
std::optional<QByteArray> decodeBase64Url(QString text) {
  while (text.endsWith(u'='))
    text.chop(1);
  if (text.size() % 4 == 1) return std::nullopt;  // no encoder gives this length
  while (text.size() % 4 != 0)
    text.append(u'=');
  auto decoded = QByteArray::fromBase64Encoding(
      text.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return decoded.decoded;
}

}  // namespace

std::optional<QJsonObject> decodeJwtPayload(const QString& token) {
  QString text = token.trimmed();
  if (text.left(7).toLower() == QStringLiteral("bearer ")) text = text.mid(7).trimmed();
  const QStringList parts = text.split(u'.');
  if (parts.size() != 3) return std::nullopt;
  const auto bytes = decodeBase64Url(parts[1]);
  if (!bytes) return std::nullopt;
  const auto json = shell::strictUtf8(*bytes);
  if (!json) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json->toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

std::optional<QString> sessionFromAuthData(const QString& authData) {
  const auto payload = decodeJwtPayload(authData);
  if (!payload) return std::nullopt;
  const QJsonValue session = payload->value(QStringLiteral("session"));
  if (!session.isString() || session.toString().isEmpty()) return std::nullopt;
  return session.toString();
}

}  // namespace nerovik::state
