/*
 * Reads the panel's loosely typed JSON into plain records and derives the rate, the description,
 * the link and the transfer condition from them. Numbers pass through numberOf(), which takes a
 * number or numeric text; centsOf() and countOf() then turn a missing or absurd one into 0.
 * Reading does not fail on a wrong shape: the field keeps its default. The functions that take
 * InviteData work on these records alone and send no request.
 */
#include "app/screens/account/invite_records.h"

#include <QRegularExpression>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/panel/money.h"
#include "app/screens/account/account_money.h"
#include "app/shell/ui_language.h"

namespace nerovik::account {
namespace {

using panel::Json;
using panel::member;
using shell::pickText;

// A number itself, else the number its text reads as; none otherwise.
std::optional<double> numberOf(const Json* value) {
  // Booleans are refused, so `true` does not count as 1.
  if (value == nullptr || value->is_null() || value->is_boolean()) return std::nullopt;
  if (value->is_number()) {
    const double number = value->get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
  }
  bool ok = false;
  const double parsed = panel::jsonText(value).trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(parsed)) return std::nullopt;
  return parsed;
}

// The first of the keys present with a value other than null.
const Json* firstOf(const Json& object, const char* key, const char* fallbackKey) {
  const Json* value = member(object, key);
  // A null counts as absent, so the second key is tried. The result may still be null, which
  // numberOf() handles.
  if (value == nullptr || value->is_null()) value = member(object, fallbackKey);
  return value;
}

// The figure is in cents already and is only rounded: 99.6 becomes 100 and 0.4 becomes 0.
std::int64_t centsOf(const Json* value) {
  const double amount = numberOf(value).value_or(0);
  // Beyond any real balance the conversion would overflow; such a figure counts as none.
  if (std::abs(amount) > 1e15) return 0;
  return panel::roundHalfAway(amount);
}

std::int64_t countOf(const Json* value) {
  const double count = numberOf(value).value_or(0);
  // Converting a double beyond the range of the integer is undefined in C++, so the limit comes
  // before the cast. The cast cuts the fraction off: 3.9 counts as 3.
  if (std::abs(count) > 1e15) return 0;
  return static_cast<std::int64_t>(count);
}

}  // namespace

InviteInfo InviteInfo::fromJson(const Json& json) {
  InviteInfo info;
  // Just the first entry is looked at. If it is not an object, as in ["AB"], the code stays empty.
  if (const Json* codes = member(json, "codes"); codes && codes->is_array() && !codes->empty()) {
    if ((*codes)[0].is_object()) info.code = panel::jsonText(member((*codes)[0], "code"));
  }
  const Json* stat = member(json, "stat");
  if (stat && stat->is_array()) {
    // A list shorter than expected yields null for the missing places: [2, "x"] gives 2
    // registered, zero amounts and no rate.
    const auto at = [&](std::size_t i) -> const Json* {
      return i < stat->size() ? &(*stat)[i] : nullptr;
    };
    info.registered = countOf(at(0));
    info.commissionTotalCents = centsOf(at(1));
    info.commissionPendingCents = centsOf(at(2));
    // The rate sits between the pending and the available amount, so these positions must not be
    // renumbered.
    info.rate = numberOf(at(3));
    info.commissionAvailableCents = centsOf(at(4));
  } else if (stat && stat->is_object()) {
    // In this form some figures go by either of two names; the first one holding a value is used.
    info.registered = countOf(firstOf(*stat, "registered", "register_count"));
    info.commissionTotalCents = centsOf(member(*stat, "commission_total"));
    info.commissionPendingCents = centsOf(member(*stat, "commission_pending"));
    info.commissionAvailableCents =
        centsOf(firstOf(*stat, "commission_available", "commission_balance"));
    info.rate = numberOf(firstOf(*stat, "rate", "commission_rate"));
  }
  // A rate of zero or below is removed, so later code can take a present rate as positive.
  if (info.rate && !(*info.rate > 0)) info.rate.reset();
  return info;
}

CommConfig CommConfig::fromJson(const Json& json) {
  CommConfig config;
  config.withdrawClose = panel::jsonBool(member(json, "withdraw_close"));
  const QString symbol = panel::jsonText(member(json, "currency_symbol"));
  // An empty or missing symbol leaves the record's default in place.
  if (!symbol.isEmpty()) config.currencySymbol = symbol;
  config.distributionEnabled = panel::jsonBool(member(json, "commission_distribution_enable"));
  config.distributionL1 = numberOf(member(json, "commission_distribution_l1"));
  return config;
}

std::optional<QString> inviteDomainLink(const Json& json) {
  // Needs a dot and an ending of at least two letters: "localhost" and "a.example.c" fail.
  // Slashes, colons and spaces do not match, so a path or a port cannot slip into the link.
  static const QRegularExpression hostName(QStringLiteral("^[a-z0-9.-]+\\.[a-z]{2,}$"));
  std::vector<const Json*> candidates;
  // Once "domains" is a list, even an empty one, the single "domain" is not consulted.
  if (const Json* domains = member(json, "domains"); domains && domains->is_array()) {
    for (const Json& domain : *domains) {
      if (domain.is_object()) candidates.push_back(&domain);
    }
  } else if (const Json* domain = member(json, "domain"); domain && domain->is_object()) {
    candidates.push_back(domain);
  }
  for (const Json* candidate : candidates) {
    const QString domain = panel::jsonText(member(*candidate, "domain")).trimmed().toLower();
    // A missing status reads as -1 and so does not count as active.
    const std::int64_t status = panel::jsonInt(member(*candidate, "status"), -1);
    // The panel's order decides: the first entry that passes both tests is taken.
    if (status == 1 && hostName.match(domain).hasMatch()) {
      return QStringLiteral("https://") + domain + QStringLiteral("/register");
    }
  }
  return std::nullopt;
}

std::optional<double> effectiveCommissionRate(const InviteData& data) {
  if (!data.info.rate) return std::nullopt;
  if (data.config.distributionEnabled && data.config.distributionL1) {
    // The share is a percentage of the rate: 20 with a share of 50 gives 20 * 50 / 100 = 10. A
    // share of zero gives no rate at all, not the unscaled one.
    const double rate = *data.info.rate * *data.config.distributionL1 / 100;
    if (!(rate > 0)) return std::nullopt;
    return rate;
  }
  return data.info.rate;
}

QString inviteDescription(const InviteData& data) {
  // The text is built from two sentences: what is earned, with or without a percentage, and where
  // it goes once confirmed. Both languages are composed, and pickText() chooses one.
  const std::optional<double> rate = effectiveCommissionRate(data);
  const QString p = rate ? formatPercent(*rate) : QString();
  const QString earnZh = rate ? QStringLiteral("好友用你的邀请码注册并付款，你可获得订单金额 ") +
                                    p + QStringLiteral("% 的返利，")
                              : QStringLiteral("好友用你的邀请码注册并付款，你可获得返利，");
  const QString earnEn =
      rate ? QStringLiteral("When a friend signs up with your code and pays, you earn ") + p +
                 QStringLiteral("% of the order. ")
           : QStringLiteral(
                 "When a friend signs up with your code and pays, you earn a commission. ");
  if (data.config.withdrawClose) {
    return pickText(earnZh + QStringLiteral("确认后直接进入账户余额。"),
                    earnEn + QStringLiteral("Once confirmed it goes straight into your balance."));
  }
  return pickText(earnZh + QStringLiteral("确认后计入可用返利，可随时转入余额购买套餐。"),
                  earnEn + QStringLiteral("Once confirmed it becomes available commission, which "
                                          "you can move into your balance at any time."));
}

std::optional<QString> inviteLink(const InviteData& data, const QString& siteUrl) {
  // The domain link comes first, even when a code exists, and is returned unchanged. The code is
  // needed only for the site's own link.
  if (data.domainLink) return data.domainLink;
  if (data.info.code.isEmpty()) return std::nullopt;
  return siteUrl + QStringLiteral("/#/register?code=") + data.info.code;
}

bool canMoveToBalance(const InviteInfo& info) {
  // Amounts are whole cents by now, so a figure of 0.4 has become 0 and is not offered.
  return info.commissionAvailableCents >= 1;
}

}  // namespace nerovik::account
