#include "app/shell/html_escape.h"

namespace nerovik::shell {

QString escapeHtml(const QString& text) {
  QString out = text;
  out.replace(u'&', QStringLiteral("&amp;"));
  out.replace(u'<', QStringLiteral("&lt;"));
  out.replace(u'>', QStringLiteral("&gt;"));
  return out;
}

QString escapeHtmlAttribute(const QString& text) {
  return escapeHtml(text).replace(u'"', QStringLiteral("&quot;"));
}

}  // namespace nerovik::shell
