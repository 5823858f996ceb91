/*
 * Keeps the account's subscription and the keys of closed warnings, and works out the warnings
 * again at the current time on each read. `changed` is what makes the bound properties read again.
 * The desktop reminder runs beside the banner and does not depend on what was closed there.
 */
#include "app/screens/account/plan_warning_banner.h"

#include <QVariantMap>

#include "app/screens/account/plan_warnings.h"
#include "app/shell/ui_language.h"

namespace nerovik::account {

PlanWarningBannerModel::PlanWarningBannerModel(Actions actions, QObject* parent)
    : QObject(parent), actions_(std::move(actions)) {}

void PlanWarningBannerModel::setAccount(std::optional<panel::UserSubscription> subscription,
                                        std::string userKey) {
  // Compared before the move below replaces the old record. A new user key with an equal record
  // redraws the banner but starts no reminder.
  const bool changedRecord = subscription != subscription_;
  subscription_ = std::move(subscription);
  userKey_ = std::move(userKey);
  emit changed();
  if (changedRecord) checkRenewReminder();
}

void PlanWarningBannerModel::shown() {
  checkRenewReminder();
}

void PlanWarningBannerModel::dismiss() {
  // Keys hold the level and the period, so closing the 80 % warning does not hide the 95 % one.
  // `visible()` returns its own vector, so the loop is not affected by the growing set.
  for (const panel::PlanWarning& warning : visible())
    seen_.insert(warning.key);
  emit changed();
}

void PlanWarningBannerModel::renew() {
  if (actions_.openPlans) actions_.openPlans();
}

std::vector<panel::PlanWarning> PlanWarningBannerModel::current() const {
  // `now` is called without a check, unlike `openPlans` and `remind`, so it must be set.
  return planWarningsFor(subscription_, userKey_, actions_.now());
}

std::vector<panel::PlanWarning> PlanWarningBannerModel::visible() const {
  std::vector<panel::PlanWarning> shown;
  for (panel::PlanWarning& warning : current()) {
    if (!seen_.count(warning.key)) shown.push_back(std::move(warning));
  }
  return shown;
}

void PlanWarningBannerModel::checkRenewReminder() {
  // Without a user key no desktop notification is considered; the banner still shows.
  if (userKey_.empty() || !actions_.remind) return;
  // Passes `current()` rather than `visible()`: a warning closed in the banner still goes to the
  // reminder.
  actions_.remind(current());
}

QVariantList PlanWarningBannerModel::warnings() const {
  QVariantList rows;
  for (const panel::PlanWarning& warning : visible()) {
    const bool expiry = warning.kind == panel::PlanWarning::Kind::expire3d ||
                        warning.kind == panel::PlanWarning::Kind::expire1d ||
                        warning.kind == panel::PlanWarning::Kind::expired;
    rows.append(
        QVariantMap{{"icon", expiry ? QStringLiteral("event") : QStringLiteral("data_usage")},
                    {"title", QString::fromStdString(warning.title)},
                    {"body", QString::fromStdString(warning.body)},
                    {"urgent", isUrgentWarning(warning)}});
  }
  return rows;
}

bool PlanWarningBannerModel::urgent() const {
  for (const panel::PlanWarning& warning : visible()) {
    if (isUrgentWarning(warning)) return true;
  }
  return false;
}

QString PlanWarningBannerModel::renewLabel() const {
  return shell::pickText(QStringLiteral("去续费"), QStringLiteral("Renew"));
}

QString PlanWarningBannerModel::closeLabel() const {
  return shell::pickText(QStringLiteral("关闭"), QStringLiteral("Close"));
}

}  // namespace nerovik::account
