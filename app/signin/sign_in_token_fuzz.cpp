// Feeds arbitrary sign-in data to the token payload reader, once as it is and once with the bytes
// as the middle part of a three-part token, so that the base64url, UTF-8 and JSON steps all see
// garbage: nothing may crash, and a session found is never empty.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "app/state/sign_in_token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nerovik::state;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString asText = QString::fromUtf8(bytes);
  const QString asPayload = QStringLiteral("Bearer h.") +
                            QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding |
                                                               QByteArray::OmitTrailingEquals)) +
                            QStringLiteral(".s");
  for (const QString& token : {asText, asPayload}) {
    decodeJwtPayload(token);
    const auto session = sessionFromAuthData(token);
    if (session && session->isEmpty()) __builtin_trap();
  }
  return 0;
}
