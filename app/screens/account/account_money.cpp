/*
 * Turns cents and rates into display text and typed text back into cents. Parsing stays in
 * integers, so no rounding enters an amount. A transfer check parses first and formats its upper
 * limit just for the refusal.
 */
#include "app/screens/account/account_money.h"

#include <QRegularExpression>
#include <cmath>

#include "app/panel/money.h"
#include "app/shell/ui_language.h"

namespace nerovik::account {

QString formatMoney(const QString& symbol, std::int64_t cents) {
  return symbol + panel::formatMoney(cents, /*forcedDecimals=*/true);
}

QString formatPercent(double value) {
  // Far beyond any real rate the integer forms would overflow.
  if (!std::isfinite(value) || std::abs(value) >= 1e12) return QString::number(value, 'f', 0);
  // 20.0 gives "20"; 12.5 goes on to one decimal.
  if (value == std::floor(value)) return QString::number(static_cast<std::int64_t>(value));
  return panel::formatOneDecimal(value);
}

std::optional<std::int64_t> parseAmountCents(const QString& text) {
  static const QRegularExpression ignored(QStringLiteral("[¥￥$,\\s]"));
  // The whole part is required and signs do not match: ".5" and "-1" are refused.
  static const QRegularExpression amount(QStringLiteral("^(\\d+)(?:\\.(\\d{0,2}))?$"));
  QString cleaned = text.trimmed();
  cleaned.remove(ignored);
  const auto match = amount.match(cleaned);
  if (!match.hasMatch()) return std::nullopt;
  bool ok = false;
  const qlonglong whole = match.captured(1).toLongLong(&ok);
  // Past this the cents would not fit; no balance comes near it.
  if (!ok || whole > INT64_MAX / 100 - 1) return std::nullopt;
  std::int64_t cents = whole * 100;
  const QString decimals = match.captured(2);
  // A lone decimal means tens of cents: "12.5" pads "5" to "50" and gives 1250, "12.05" gives
  // 1205.
  if (!decimals.isEmpty()) cents += decimals.leftJustified(2, u'0').toLongLong();
  return cents;
}

TransferAmount checkTransferAmount(const QString& text, std::int64_t maxCents,
                                   const QString& symbol) {
  const std::optional<std::int64_t> cents = parseAmountCents(text);
  // Zero parses but is refused here, so nothing passes when `maxCents` is 0.
  if (cents && *cents > 0 && *cents <= maxCents) return {cents, {}};
  const QString maxText = formatMoney(symbol, maxCents);
  return {
      std::nullopt,
      shell::pickText(QStringLiteral("请输入 0.01 到 ") + maxText + QStringLiteral(" 之间的金额"),
                      QStringLiteral("Enter an amount between 0.01 and ") + maxText)};
}

}  // namespace nerovik::account
