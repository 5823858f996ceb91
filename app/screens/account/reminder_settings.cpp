/*
 * Applies a reminder change to the session first, then awaits the panel's answer. If the request
 * throws a std::exception, the old value is written back and its text is returned to the caller. A
 * set of kinds in flight guards the whole span.
 */
#include "app/screens/account/reminder_settings.h"

#include <nlohmann/json.hpp>

#include "app/panel/panel_client.h"
#include "app/panel/panel_notifier.h"
#include "app/shell/classify_error.h"

namespace nerovik::account {

QCoro::Task<> updateReminders(panel::PanelClient& client, std::optional<bool> remindExpire,
                              std::optional<bool> remindTraffic) {
  panel::Json body = panel::Json::object();
  if (remindExpire) body["remind_expire"] = *remindExpire;
  if (remindTraffic) body["remind_traffic"] = *remindTraffic;
  co_await client.request(QByteArray("POST"), QStringLiteral("/api/v1/user/update"),
                          std::move(body));
}

QCoro::Task<std::optional<QString>> ReminderSettings::update(ReminderKind kind, bool value) {
  if (updating(kind)) co_return std::nullopt;
  const bool expire = kind == ReminderKind::expire;
  const bool before =
      expire ? session_.state().reminders.remindExpire : session_.state().reminders.remindTraffic;
  // Fills only the slot of the kind being changed: for traffic, only(v, true) is nullopt and
  // only(v, false) is v.
  const auto only = [expire](bool v, bool forExpire) {
    return expire == forExpire ? std::optional<bool>(v) : std::nullopt;
  };
  // Marked before setReminders, so a listener that rebuilds its rows from that state change
  // already sees the switch as busy.
  updating_.insert(kind);
  session_.setReminders(only(value, true), only(value, false));
  std::optional<QString> failure;
  try {
    co_await updateReminders(client_, only(value, true), only(value, false));
  } catch (const std::exception& error) {
    session_.setReminders(only(before, true), only(before, false));
    failure = shell::errorText(error);
  }
  updating_.erase(kind);
  co_return failure;
}

}  // namespace nerovik::account
