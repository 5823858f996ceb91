/*
 * Produces the headers that prove to the panel who sends a request. One shared signer holds the
 * client id and secret, and a route may take a copy with its own id. For each call headers() reads
 * the application clock, draws a new nonce and passes both to signRequest, so the signed texts are
 * the same strings that the headers carry.
 */
#include "app/panel/request_signer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "app/panel/build_settings.h"
#include "app/runtime/clock.h"

namespace nerovik::panel {
namespace {

QString randomNonce() {
  unsigned char bytes[16];
  // Throws when the generator fails, so that no request is signed with unfilled or predictable
  // bytes.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("secure random unavailable");
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

}  // namespace

const RequestSigner& RequestSigner::builtIn() {
  // Built on first use and kept: the secret is combined once per run.
  static const RequestSigner signer{QStringLiteral("nerovik"), buildSettings().signingSecret};
  return signer;
}

RequestSigner RequestSigner::forClientId(const QString& routeClientId) {
  // Works on a copy: the shared signer stays unchanged, and an empty route id keeps the built-in
  // one.
  RequestSigner signer = builtIn();
  if (!routeClientId.isEmpty()) signer.clientId = routeClientId;
  return signer;
}

std::map<QString, QString> RequestSigner::headers(const QString& path, const QString& token) const {
  // Integer division drops the milliseconds: 1700000123999 becomes 1700000123.
  const QString timestamp = QString::number(runtime::appClock().now().toMSecsSinceEpoch() / 1000);
  const QString nonce = randomNonce();
  return {{QStringLiteral("X-Client-Id"), clientId},
          {QStringLiteral("X-Timestamp"), timestamp},
          {QStringLiteral("X-Nonce"), nonce},
          {QStringLiteral("X-Signature"), signRequest(secret, token, timestamp, nonce, path)}};
}

QString signRequest(const QString& secret, const QString& token, const QString& timestamp,
                    const QString& nonce, const QString& path) {
  const QByteArray key = secret.toUtf8();
  // The order and the line feeds are part of the signed text; changing either gives a signature
  // that no longer matches.
  const QByteArray message =
      (token + QLatin1Char('\n') + timestamp + QLatin1Char('\n') + nonce + QLatin1Char('\n') + path)
          .toUtf8();
  // The buffer fits the largest digest of the library; HMAC sets `length` to 32 for SHA-256, which
  // gives 64 hex digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.constData()),
            static_cast<size_t>(message.size()), digest, &length))
    throw std::runtime_error("HMAC-SHA256 failed");
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

bool isClientIdentityHeader(const QString& name) {
  static const QStringList names = {
      QStringLiteral("x-client"), QStringLiteral("x-client-id"), QStringLiteral("x-timestamp"),
      QStringLiteral("x-nonce"),  QStringLiteral("x-signature"), QStringLiteral("authorization"),
  };
  // Header names are case-insensitive, so the name is lowered first and the list must stay in
  // lower case.
  return names.contains(name.toLower());
}

}  // namespace nerovik::panel
