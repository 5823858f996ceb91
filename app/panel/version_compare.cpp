/*
 * Compares version texts number by number and, independently of that, tells whether two URLs
 * differ only in where they are served.
 */
#include "app/panel/version_compare.h"

#include <QUrl>
#include <QVector>
#include <algorithm>

namespace nerovik::panel {
namespace {

QVector<qlonglong> versionParts(const QString& text) {
  QString version = text.trimmed();
  if (version.startsWith(QLatin1Char('v')) || version.startsWith(QLatin1Char('V')))
    version.remove(0, 1);
  // indexOf gives -1 for a missing sign, so a plain minimum would lose the one that is there.
  // "1.2-rc+5" has "-" at 3 and "+" at 6 and is cut to "1.2".
  const qsizetype cut = [&] {
    const qsizetype plus = version.indexOf(QLatin1Char('+'));
    const qsizetype minus = version.indexOf(QLatin1Char('-'));
    if (plus < 0) return minus;
    if (minus < 0) return plus;
    return std::min(plus, minus);
  }();
  if (cut >= 0) version.truncate(cut);
  QVector<qlonglong> parts;
  for (const QString& part : version.split(QLatin1Char('.'))) {
    bool ok = false;
    const qlonglong number = part.toLongLong(&ok);
    // A number too large for 64 bits fails to convert and counts as 0 as well.
    parts.append(ok ? number : 0);
  }
  return parts;
}

}  // namespace

int compareVersions(const QString& a, const QString& b) {
  const QVector<qlonglong> left = versionParts(a);
  const QVector<qlonglong> right = versionParts(b);
  for (qsizetype i = 0; i < 3 || i < left.size() || i < right.size(); ++i) {
    const qlonglong x = i < left.size() ? left[i] : 0;
    const qlonglong y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool isSameUrlIgnoringHost(const QString& a, const QString& b) {
  // Equal texts pass unparsed, so two identical texts match even when they are not valid URLs.
  if (a == b) return true;
  const QUrl left(a, QUrl::StrictMode);
  const QUrl right(b, QUrl::StrictMode);
  if (!left.isValid() || !right.isValid() || left.scheme().isEmpty() || right.scheme().isEmpty())
    return false;
  const QString path = left.path(QUrl::FullyEncoded);
  return !path.isEmpty() && path == right.path(QUrl::FullyEncoded) &&
         left.query(QUrl::FullyEncoded) == right.query(QUrl::FullyEncoded);
}

}  // namespace nerovik::panel
