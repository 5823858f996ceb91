/*
 * Checks a chat base address and derives the cable and widget addresses from it, in functions that
 * share no state.
 */
#include "app/screens/support/chat_addresses.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrlQuery>

namespace nerovik::support {

bool isAllowedChatBase(const QString& baseUrl) {
  const QUrl url(baseUrl.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (url.scheme() == QLatin1String("https")) return true;
  if (url.scheme() != QLatin1String("http")) return false;
  const QString host = url.host();
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

QUrl cableUrlFor(const QString& baseUrl) {
  QString text = baseUrl;
  text.replace(QRegularExpression(QStringLiteral("^http")), QStringLiteral("ws"));
  QUrl url(text);
  url.setPath(QStringLiteral("/cable"));
  url.setQuery(QString());
  url.setFragment(QString());
  return url;
}

QUrl widgetPageUrl(const QString& baseUrl, const QString& websiteToken,
                   const QString& conversationToken, const QString& locale) {
  QUrl url(baseUrl);
  url.setPath(url.path() + QStringLiteral("/widget"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("website_token"), websiteToken);
  if (!conversationToken.isEmpty())
    query.addQueryItem(QStringLiteral("cw_conversation"), conversationToken);
  if (!locale.isEmpty()) query.addQueryItem(QStringLiteral("locale"), locale);
  url.setQuery(query);
  return url;
}

}  // namespace nerovik::support
