/*
 * Derives the texts and choices of the account page from records passed in by value or reference,
 * keeping no state of its own. Functions that read the subscription first go through hasPlan,
 * which also rules out a missing record, and only then dereference it. An absent optional result
 * means the row has nothing to show, which differs from a shown zero or "Off". Wording is picked
 * for the interface language at each call, so results have to be computed again after a language
 * change.
 */
#include "app/screens/account/me_page_figures.h"

#include "app/panel/account_figures.h"
#include "app/panel/format_bytes.h"
#include "app/panel/money.h"
#include "app/panel/plan_dates.h"
#include "app/panel/plan_status.h"
#include "app/screens/account/account_money.h"
#include "app/shell/ui_language.h"

namespace nerovik::account {
namespace {

using shell::pickText;

// A record with plan id 0 counts as no plan, whatever volume or expiry it carries.
bool hasPlan(const std::optional<panel::UserSubscription>& subscription) {
  return subscription && subscription->planId >= 1;
}

}  // namespace

std::vector<AccountStat> accountStats(const std::optional<panel::PanelUser>& user,
                                      const std::optional<panel::UserSubscription>& subscription) {
  // The balance is scaled by 100 and rounded to whole cents before formatting: 12.345 becomes 1235
  // and shows as ¥12.35. Without a user it shows as ¥0.00.
  const std::int64_t balanceCents = user ? panel::roundHalfAway(user->balance * 100) : 0;
  AccountStat balance{pickText(QStringLiteral("余额"), QStringLiteral("Balance")),
                      formatMoney(QStringLiteral("¥"), balanceCents), std::nullopt};
  AccountStat traffic{pickText(QStringLiteral("剩余流量"), QStringLiteral("Traffic left")),
                      QStringLiteral("—"), std::nullopt};
  AccountStat days{pickText(QStringLiteral("到期还有"), QStringLiteral("Expires in")),
                   QStringLiteral("—"), std::nullopt};
  if (hasPlan(subscription)) {
    // A volume of zero or less means unlimited, so no remainder is worked out and the unit stays
    // none.
    if (subscription->transferEnable <= 0) {
      traffic.value = QStringLiteral("∞");
    } else {
      const panel::ByteAmount left = panel::formatBytes(panel::remainingTraffic(*subscription));
      traffic.value = left.number;
      traffic.unit = left.unit;
    }
    // Volume and expiry are judged separately: a plan may show a finite remainder beside an
    // endless term.
    if (!subscription->expiredAt) {
      days.value = QStringLiteral("∞");
    } else {
      days.value = QString::number(panel::daysUntil(*subscription->expiredAt));
      days.unit = pickText(QStringLiteral("天"), QStringLiteral("days"));
    }
  }
  return {balance, traffic, days};
}

QString planLine(const std::optional<panel::UserSubscription>& subscription) {
  if (!hasPlan(subscription))
    return pickText(QStringLiteral("暂无套餐"), QStringLiteral("No plan"));
  const QString name = pickText(subscription->planName + QStringLiteral("套餐"),
                                subscription->planName + QStringLiteral(" plan"));
  if (!subscription->expiredAt) {
    return name + QStringLiteral(" · ") +
           pickText(QStringLiteral("长期有效"), QStringLiteral("Valid indefinitely"));
  }
  // The expiry is converted to local time before its date is taken, since the same instant can
  // fall on different days in different zones.
  const QString date = panel::formatLongDate(subscription->expiredAt->toLocalTime().date());
  return name + QStringLiteral(" · ") +
         pickText(date + QStringLiteral("到期"), QStringLiteral("expires ") + date);
}

bool canStartNewPeriod(const std::optional<panel::UserSubscription>& subscription,
                       const panel::UserReminders& reminders, const QDateTime& now) {
  // hasPlan has to come before the dereferences. The volume test keeps unlimited plans out, as any
  // usage would reach a total of 0. With a total of 100, usage of 100 passes and 99 does not.
  return reminders.allowNewPeriod && hasPlan(subscription) &&
         !panel::isExpired(*subscription, now) && subscription->transferEnable > 0 &&
         subscription->u + subscription->d >= subscription->transferEnable;
}

std::optional<QString> devicesRowValue(const std::optional<panel::UserSubscription>& subscription,
                                       const panel::UserReminders& reminders) {
  if (!reminders.loaded || !hasPlan(subscription)) return std::nullopt;
  const QString count = QString::number(reminders.aliveIp);
  // A limit below 1 means no limit, so the count stands alone.
  if (subscription->deviceLimit < 1) return count;
  return count + QStringLiteral(" / ") + QString::number(subscription->deviceLimit);
}

std::optional<QString> remindersRowValue(const panel::UserReminders& reminders) {
  if (!reminders.loaded) return std::nullopt;
  if (!reminders.remindExpire && !reminders.remindTraffic) {
    return pickText(QStringLiteral("已关闭"), QStringLiteral("Off"));
  }
  return pickText(QStringLiteral("已开启"), QStringLiteral("On"));
}

std::optional<QString> inviteRowHighlight(std::optional<double> rate) {
  if (!rate) return std::nullopt;
  const QString p = formatPercent(*rate);
  return pickText(QStringLiteral("每单返 ") + p + QStringLiteral("%"),
                  p + QStringLiteral("% back per order"));
}

QString languageChoice(const QString& localeSetting, const QString& uiLanguage) {
  // A stored setting wins over the interface language, even when it is neither of the two: "fr"
  // under an English interface selects "zh".
  const QString code = localeSetting.isEmpty() ? uiLanguage : localeSetting;
  return code.startsWith(QStringLiteral("en")) ? QStringLiteral("en") : QStringLiteral("zh");
}

}  // namespace nerovik::account
