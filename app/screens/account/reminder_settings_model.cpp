/*
 * Turns the session's reminder values and the in-flight marks into row maps for QML, and passes
 * switch taps on to the settings object. No values are cached here: rows() reads them again from
 * the session whenever QML follows a changed signal. That signal comes from session state changes
 * and also from both ends of a tap's own change.
 */
#include "app/screens/account/reminder_settings_model.h"

#include <QVariantMap>

#include "app/panel/panel_notifier.h"
#include "app/shell/ui_language.h"

namespace nerovik::account {
namespace {

// One switch row of the page.
QVariantMap reminderRow(const char* kind, const char* icon, const QString& title,
                        const QString& subtitle, bool value, bool updating) {
  return {{"kind", kind},         {"icon", icon},   {"title", title},
          {"subtitle", subtitle}, {"value", value}, {"updating", updating}};
}

}  // namespace

ReminderSettingsModel::ReminderSettingsModel(ReminderSettings& settings,
                                             panel::PanelNotifier& session,
                                             std::function<void(const QString&)> toast,
                                             QObject* parent)
    : QObject(parent), settings_(settings), session_(session), toast_(std::move(toast)) {
  // The listener may outlive the model; the weak_ptr expires together with alive_, so a later
  // state change no longer touches this.
  std::weak_ptr<bool> alive = alive_;
  session_.onStateChanged([this, alive](const panel::PanelState&) {
    if (!alive.expired()) emit changed();
  });
}

QVariantList ReminderSettingsModel::rows() const {
  using shell::pickText;
  const panel::UserReminders& reminders = session_.state().reminders;
  return {reminderRow("expire", "event",
                      pickText(QStringLiteral("到期提醒"), QStringLiteral("Expiry reminder")),
                      pickText(QStringLiteral("套餐快到期时发邮件提醒"),
                               QStringLiteral("Email me before the plan expires")),
                      reminders.remindExpire, settings_.updating(ReminderKind::expire)),
          reminderRow("traffic", "data_usage",
                      pickText(QStringLiteral("流量提醒"), QStringLiteral("Traffic reminder")),
                      pickText(QStringLiteral("流量快用完时发邮件提醒"),
                               QStringLiteral("Email me when traffic is running out")),
                      reminders.remindTraffic, settings_.updating(ReminderKind::traffic))};
}

void ReminderSettingsModel::setReminder(const QString& kind, bool value) {
  // Any string but "expire" selects traffic. The returned task is not awaited: a QCoro task starts
  // at once and runs on after its handle is destroyed.
  change(kind == u"expire" ? ReminderKind::expire : ReminderKind::traffic, value);
}

QCoro::Task<> ReminderSettingsModel::change(ReminderKind kind, bool value) {
  std::weak_ptr<bool> alive = alive_;
  // Runs up to its first suspension before returning, so the session already holds the new value
  // at the emit below. For a kind already in flight it yields no refusal and changes nothing.
  auto update = settings_.update(kind, value);
  emit changed();  // the switch moved and is disabled while the change is sent
  const std::optional<QString> refusal = co_await std::move(update);
  if (alive.expired()) co_return;  // the panel closed: the restore happened, no toast
  if (refusal && toast_) toast_(*refusal);
  emit changed();
}

}  // namespace nerovik::account
