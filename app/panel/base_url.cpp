#include "app/panel/base_url.h"

#include <QUrl>

namespace nerovik::panel {
namespace {

QString withScheme(const QString& trimmed) {
  if (trimmed.startsWith(QLatin1String("http://")) || trimmed.startsWith(QLatin1String("https://")))
    return trimmed;
  return QStringLiteral("https://") + trimmed;
}

QString withoutTrailingSlashes(QString text) {
  while (text.endsWith(QLatin1Char('/')))
    text.chop(1);
  return text;
}

}  // namespace

QString normaliseBase(const QString& text) {
  return withoutTrailingSlashes(withScheme(text.trimmed()));
}

QString normaliseRouteBase(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  const QString prefixed = withScheme(trimmed);
  if (hostOf(prefixed).isEmpty()) return {};
  return withoutTrailingSlashes(prefixed);
}

QString hostOf(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid()) return {};
  return parsed.host().toLower();
}

}  // namespace nerovik::panel
