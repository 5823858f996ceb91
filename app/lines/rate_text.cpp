#include "app/lines/rate_text.h"

#include <QRegularExpression>
#include <QString>
#include <cmath>

namespace nerovik::lines {

std::optional<std::string> rateText(const std::string& lineName, std::optional<double> serverRate) {
  std::optional<double> value = serverRate;
  if (!value) {
    // A number then x, X, × or 倍, or x, X or × then a number; neither side may touch a
    // letter, digit, underscore or point, so "2xa" and "v2.0x" are no rates. \w and \d are
    // ASCII here: the pattern runs without Unicode properties.
    static const QRegularExpression pattern(
        QStringLiteral("(?<![\\w.])(\\d+(?:\\.\\d+)?)\\s*(?:x|X|×|倍)(?![\\w.])|(?<![\\w.])[xX×]("
                       "\\d+(?:\\.\\d+)?)(?![\\w.])"));
    const auto match = pattern.match(QString::fromStdString(lineName));
    if (!match.hasMatch()) return std::nullopt;
    const QString number = match.hasCaptured(1) ? match.captured(1) : match.captured(2);
    bool ok = false;
    const double parsed = number.toDouble(&ok);
    if (!ok) return std::nullopt;
    value = parsed;
  }
  const int decimals = std::floor(*value) == *value ? 1 : 2;
  return QString::number(*value, 'f', decimals).toStdString() + "x";
}

}  // namespace nerovik::lines
