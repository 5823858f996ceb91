#pragma once

#include <QString>
#include <map>

namespace nerovik::panel {

// Signs requests of the official subscription route: the panel checks an HMAC-SHA256 over the
// token, the time, a random nonce and the path, keyed with the secret shared with this build.
struct RequestSigner {
  QString clientId;
  QString secret;

  // The build's signer: client id "nerovik" and the combined signing secret.
  static const RequestSigner& builtIn();
  // The built-in signer with the route's client id, when it names one.
  static RequestSigner forClientId(const QString& routeClientId);

  bool hasCredentials() const { return !clientId.isEmpty() && !secret.isEmpty(); }

  // "X-Client-Id", "X-Timestamp" (Unix seconds), "X-Nonce" (32 hex digits from the secure
  // random generator) and "X-Signature" (64 hex digits) for the URL path `path` (no query).
  std::map<QString, QString> headers(const QString& path, const QString& token) const;
};

// The signature alone, for a known time and nonce: HMAC-SHA256 over
// token "\n" timestamp "\n" nonce "\n" path, as lower-case hex.
QString signRequest(const QString& secret, const QString& token, const QString& timestamp,
                    const QString& nonce, const QString& path);

// The names of the headers that identify this client to the panel; they never follow a request
// to another host.
bool isClientIdentityHeader(const QString& name);

}  // namespace nerovik::panel
