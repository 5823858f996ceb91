/*
 * Turns a remote picture address into a provider source and an id back into an address. Both
 * directions end in the same http/https check, so an id that decodes to another scheme also gives
 * an invalid QUrl.
 */
#include "app/screens/account/picture_source.h"

namespace nerovik::account {
namespace {

constexpr auto kIdEncoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

}  // namespace

QUrl remotePictureUrl(const QString& address) {
  const QUrl url(address.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return {};
  if (url.scheme() != QStringLiteral("http") && url.scheme() != QStringLiteral("https")) return {};
  return url;
}

QString pictureSourceFor(const QString& address) {
  const QUrl url = remotePictureUrl(address);
  if (!url.isValid()) return {};
  // The address travels base64url-encoded so that no part of it is read as the provider's path.
  return QStringLiteral("image://%1/%2")
      .arg(QLatin1String(kPictureProviderId),
           QString::fromLatin1(url.toEncoded().toBase64(kIdEncoding)));
}

QUrl pictureUrlFromId(const QString& id) {
  // Without the abort flag Qt skips illegal characters, and a malformed id would still decode to
  // some bytes.
  const auto decoded = QByteArray::fromBase64Encoding(
      id.toLatin1(), kIdEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return {};
  return remotePictureUrl(QString::fromUtf8(*decoded));
}

}  // namespace nerovik::account
