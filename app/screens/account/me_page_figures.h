#pragma once
// What the Me page shows of the account: the three figures, the plan line and the values of its
// rows, from the panel state at a given time.
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

#include "app/panel/panel_records.h"

namespace nerovik::account {

struct AccountStat {
  QString label;
  QString value;
  std::optional<QString> unit;
  bool operator==(const AccountStat&) const = default;
};

// Balance, traffic left and days to expiry; "—" without a plan, "∞" when unlimited.
std::vector<AccountStat> accountStats(const std::optional<panel::PanelUser>& user,
                                      const std::optional<panel::UserSubscription>& subscription);
// "No plan", or the plan's name with its expiry date (or "Valid indefinitely").
QString planLine(const std::optional<panel::UserSubscription>& subscription);
// The next period may be started early: allowed, a live plan with a volume, all of it used.
bool canStartNewPeriod(const std::optional<panel::UserSubscription>& subscription,
                       const panel::UserReminders& reminders, const QDateTime& now);
// The Devices row: "2" without a device limit, "2 / 3" with one; none before the user info
// arrived or without a plan.
std::optional<QString> devicesRowValue(const std::optional<panel::UserSubscription>& subscription,
                                       const panel::UserReminders& reminders);
// The Email reminders row: "Off" when both are off, else "On"; none before the user info.
std::optional<QString> remindersRowValue(const panel::UserReminders& reminders);
// The Invite friends row's highlight: "20% back per order"; none without a rate.
std::optional<QString> inviteRowHighlight(std::optional<double> rate);
// The selected language segment: "en" when the setting (else the interface's language) starts
// with "en", else "zh".
QString languageChoice(const QString& localeSetting, const QString& uiLanguage);

}  // namespace nerovik::account
