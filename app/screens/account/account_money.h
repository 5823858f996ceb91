#pragma once
// Money on the account screens: balance and commission in whole cents, shown with the panel's
// currency symbol, typed amounts read back into cents.
#include <QString>
#include <cstdint>
#include <optional>

namespace nerovik::account {

// The symbol followed by the amount with exactly two decimals: ("¥", 1250) gives "¥12.50".
QString formatMoney(const QString& symbol, std::int64_t cents);
// No decimals for a whole number, else one (rounded): 10 gives "10", 12.5 "12.5".
QString formatPercent(double value);
// A typed amount in cents: the currency signs "¥", "￥", "$", commas and blanks are ignored;
// the rest must be digits with at most two decimals ("12." is 1200). None for anything else,
// also for a whole part too long to be any real amount.
std::optional<std::int64_t> parseAmountCents(const QString& text);

// The amount to move from commission to the balance, or the toast that refuses it.
struct TransferAmount {
  std::optional<std::int64_t> cents;
  QString refusal;
};
// Accepted when the text is an amount from one cent up to `maxCents`.
TransferAmount checkTransferAmount(const QString& text, std::int64_t maxCents,
                                   const QString& symbol);

}  // namespace nerovik::account
