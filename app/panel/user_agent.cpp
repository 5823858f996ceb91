/*
 * Builds the client's User-Agent text from four free-form parts, cleaning each so that none can
 * break the bracket layout.
 */
#include "app/panel/user_agent.h"

namespace nerovik::panel {
namespace {

QString cleaned(const QString& part, const char* fallback) {
  QString kept;
  for (const QChar c : part) {
    const char16_t code = c.unicode();
    // Control characters are dropped, not turned into blanks, so no line break gets into the
    // header; "Pad (2;b)" becomes "Pad 2 b".
    if (code < 0x20 || code > 0x7e) continue;
    kept.append(code == u'(' || code == u')' || code == u';' ? QChar(u' ') : c);
  }
  // Simplified before the empty test, so "()" takes the fallback too.
  kept = kept.simplified();
  return kept.isEmpty() ? QString::fromLatin1(fallback) : kept;
}

}  // namespace

QString officialClientUserAgent(const QString& build, const QString& device, const QString& os,
                                const QString& version) {
  return QStringLiteral("OfficialClient/") + cleaned(version, "0.0.0") + QLatin1Char('(') +
         cleaned(build, "0") + QStringLiteral(") (") + cleaned(device, "unknown") +
         QStringLiteral("; ") + cleaned(os, "unknown") + QLatin1Char(')');
}

}  // namespace nerovik::panel
