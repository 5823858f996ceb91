#pragma once
// The two e-mail reminder switches. A switch moves at once; the change is then sent to the
// panel, and when the panel refuses it only that switch goes back: the other one may carry a
// change the panel accepted meanwhile.
#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>
#include <set>

#include "app/panel/panel_fwd.h"

namespace nerovik::account {

enum class ReminderKind { expire, traffic };

// POST "/api/v1/user/update" with only the given members: "remind_expire", "remind_traffic".
QCoro::Task<> updateReminders(panel::PanelClient& client, std::optional<bool> remindExpire,
                              std::optional<bool> remindTraffic);

// Kept by the session for the run, not by the card: a change still restores after the card closed.
class ReminderSettings {
 public:
  ReminderSettings(panel::PanelClient& client, panel::PanelNotifier& session)
      : client_(client), session_(session) {}

  // While a kind's change is being sent its switch is disabled and further taps are ignored.
  bool updating(ReminderKind kind) const { return updating_.count(kind) > 0; }
  // Changes one reminder; the error text to toast when the panel refused it (the switch is
  // back where it was), else none.
  QCoro::Task<std::optional<QString>> update(ReminderKind kind, bool value);

 private:
  panel::PanelClient& client_;
  panel::PanelNotifier& session_;
  std::set<ReminderKind> updating_;
};

}  // namespace nerovik::account
