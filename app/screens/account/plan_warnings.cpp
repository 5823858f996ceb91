/*
 * Works out the expiry and the traffic warning independently of each other from one subscription
 * and a given time, with no state of its own. Within each of the two, the levels are tested from
 * the most severe down and the first match wins, so at most one level of each is returned. A
 * warning's key identifies it to the banner and the reminder, and its superseded keys are the
 * milder levels of the same period.
 */
#include "app/screens/account/plan_warnings.h"

#include <algorithm>
#include <cmath>

#include "app/panel/plan_dates.h"
#include "app/shell/ui_language.h"

namespace nerovik::account {
namespace {

using Kind = panel::PlanWarning::Kind;
using shell::pickText;

constexpr std::int64_t kHourMs = 3600 * 1000;

// All parts of a key matter: the same level for another user or another period must give a
// different key.
std::string keyOf(const std::string& userKey, Kind kind, const std::string& stamp) {
  return userKey + "|" + renewLevelName(kind) + "|" + stamp;
}

panel::PlanWarning warningOf(Kind kind, const QString& title, const QString& body, std::string key,
                             std::vector<std::string> supersedes = {}) {
  return {kind, title.toStdString(), body.toStdString(), std::move(key), std::move(supersedes)};
}

std::optional<panel::PlanWarning> expiryWarning(const QDateTime& expiredAt,
                                                const std::string& userKey, const QDateTime& now) {
  // Positive while the expiry lies ahead, zero or negative from the moment it is reached.
  const std::int64_t leftMs = now.msecsTo(expiredAt);
  // The expiry time is the period's stamp, so a renewal that moves it gives new keys and the
  // warnings can show again.
  const std::string stamp = std::to_string(expiredAt.toMSecsSinceEpoch());
  const auto key = [&](Kind kind) { return keyOf(userKey, kind, stamp); };
  if (leftMs <= 0) {
    return warningOf(
        Kind::expired,
        pickText(QStringLiteral("套餐已到期"), QStringLiteral("Your plan has expired")),
        pickText(QStringLiteral("续费后即可恢复使用"),
                 QStringLiteral("Renew to keep using the service")),
        key(Kind::expired), {key(Kind::expire3d), key(Kind::expire1d)});
  }
  const std::int64_t hours = leftMs / kHourMs;
  if (leftMs <= 24 * kHourMs) {
    // Whole hours, rounded down: 23 h 50 min gives 23. Below one hour that would be 0, so 30
    // minutes is lifted to 1.
    const QString h = QString::number(std::max<std::int64_t>(1, hours));
    return warningOf(
        Kind::expire1d,
        pickText(QStringLiteral("套餐将在 ") + h + QStringLiteral(" 小时内到期"),
                 QStringLiteral("Your plan expires within ") + h + QStringLiteral(" h")),
        pickText(QStringLiteral("到期后将无法连接，请及时续费"),
                 QStringLiteral("You will not be able to connect after it expires")),
        key(Kind::expire1d), {key(Kind::expire3d)});
  }
  // Reached only with more than 24 hours left, since the branches above have returned.
  if (leftMs <= 72 * kHourMs) {
    // Whole hours rounded up to days: 25 h gives (25 + 23) / 24 = 2, and 72 h gives 95 / 24 = 3.
    const QString n = QString::number((hours + 23) / 24);
    const QString day = panel::formatMonthDay(expiredAt.toLocalTime().date());
    return warningOf(Kind::expire3d,
                     pickText(QStringLiteral("套餐将于 ") + day + QStringLiteral(" 到期，还剩 ") +
                                  n + QStringLiteral(" 天"),
                              QStringLiteral("Your plan expires on ") + day + QStringLiteral(" (") +
                                  n + QStringLiteral(" days left)")),
                     pickText(QStringLiteral("续费后时长自动顺延"),
                              QStringLiteral("Renewing extends your current plan")),
                     key(Kind::expire3d));
  }
  return std::nullopt;
}

std::optional<panel::PlanWarning> trafficWarning(const panel::UserSubscription& s,
                                                 const std::string& userKey, const QDateTime& now) {
  // The reset day is passed on only when the record says it has one, so that an unset number is
  // not taken for a day.
  const std::optional<QDate> reset = panel::computeNextResetDate(
      s.trafficResetAt, now, s.hasResetDay ? std::optional(s.resetDay) : std::nullopt);
  // The period is stamped with the start of the reset day in local time, else with the expiry
  // time, else with 0 when neither is known.
  std::int64_t periodStamp = 0;
  if (reset) {
    periodStamp = QDateTime(*reset, QTime(0, 0)).toMSecsSinceEpoch();
  } else if (s.expiredAt) {
    periodStamp = s.expiredAt->toMSecsSinceEpoch();
  }
  // The allowance is part of the key, so a different total makes the traffic warnings new even
  // within the same period.
  const std::string suffix = std::to_string(periodStamp) + "|" + std::to_string(s.transferEnable);
  const auto key = [&](Kind kind) { return keyOf(userKey, kind, suffix); };

  // Needs a `transferEnable` above 0, which `planWarningsFor` checks before the call. Upload and
  // download count together.
  const double used = static_cast<double>(s.u + s.d) / static_cast<double>(s.transferEnable);
  // Rounded down so that the text does not run ahead of the level: 99.9 % used reads 99 %, not 100
  // %, while some traffic is left.
  const QString p = QString::number(
      std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(100 * used)), 0, 100));
  // Starts with its own comma because it is appended to a finished body. Without a reset date it
  // is empty and the body stands alone.
  const QString resetText =
      !reset
          ? QString()
          : pickText(QStringLiteral("，") + panel::formatMonthDay(*reset) + QStringLiteral(" 重置"),
                     QStringLiteral(", resets on ") + panel::formatMonthDay(*reset));
  // The highest level has to come first, because a share of 1.5 would also pass the 0.95 and 0.8
  // tests below.
  if (used >= 1) {
    return warningOf(Kind::trafficOut,
                     pickText(QStringLiteral("本期流量已用完"),
                              QStringLiteral("Traffic for this period is used up")),
                     pickText(QStringLiteral("续费或购买流量重置后即可继续使用"),
                              QStringLiteral("Renew or reset the traffic to keep going")) +
                         resetText,
                     key(Kind::trafficOut), {key(Kind::traffic80), key(Kind::traffic95)});
  }
  if (used >= 0.95) {
    return warningOf(Kind::traffic95,
                     pickText(QStringLiteral("本期流量已用 ") + p + QStringLiteral("%，即将用完"),
                              p + QStringLiteral("% of this period's traffic is used")),
                     pickText(QStringLiteral("用完后将无法连接"),
                              QStringLiteral("You cannot connect once it runs out")) +
                         resetText,
                     key(Kind::traffic95), {key(Kind::traffic80)});
  }
  if (used >= 0.8) {
    return warningOf(
        Kind::traffic80,
        pickText(QStringLiteral("本期流量已用 ") + p + QStringLiteral("%"),
                 p + QStringLiteral("% of this period's traffic is used")),
        pickText(QStringLiteral("请留意剩余流量"), QStringLiteral("Keep an eye on what is left")) +
            resetText,
        key(Kind::traffic80));
  }
  return std::nullopt;
}

}  // namespace

std::string renewLevelName(Kind kind) {
  // This name goes into every key, so a different spelling would make warnings already closed or
  // recorded under the old key look new.
  return records::EnumName(kind);
}

std::vector<panel::PlanWarning> planWarningsFor(
    const std::optional<panel::UserSubscription>& subscription, const std::string& userKey,
    const QDateTime& now) {
  std::vector<panel::PlanWarning> warnings;
  // A plan id below 1 counts as having no plan, whatever expiry and traffic the record holds.
  if (!subscription || subscription->planId < 1) return warnings;
  if (subscription->expiredAt) {
    if (auto expiry = expiryWarning(*subscription->expiredAt, userKey, now)) {
      warnings.push_back(std::move(*expiry));
    }
  }
  // A total of 0 means unlimited traffic: there is no share to warn about, and the division by it
  // must not be reached.
  if (subscription->transferEnable > 0) {
    if (auto traffic = trafficWarning(*subscription, userKey, now)) {
      warnings.push_back(std::move(*traffic));
    }
  }
  return warnings;
}

bool isUrgentWarning(const panel::PlanWarning& warning) {
  return warning.kind != Kind::expire3d && warning.kind != Kind::traffic80;
}

}  // namespace nerovik::account
