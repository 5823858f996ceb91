#pragma once

#include <string>
#include <vector>

#include "app/panel/plan_warning.h"
#include "app/storage/storage_fwd.h"

namespace platform::notifications {
class Notifier;
}

namespace nerovik::desktop {

using panel::PlanWarning;

// Shows a desktop notification titled "Nerovik · " + `title`; a failure is logged as
// "system notification failed: " + the error and goes no further.
void showDesktopNotification(::platform::notifications::Notifier& notifier,
                             const std::string& title, const std::string& body);

// Announces each warning that is not yet known to the user once, as a desktop notification.
// The keys announced (and the ones they supersede) are kept under "nv.renew.notified", the
// newest 60. Expired plans and used-up traffic are shown by the app itself, not announced.
class RenewReminder {
 public:
  static constexpr const char* kNotifiedKey = "nv.renew.notified";
  static constexpr std::size_t kMostKeys = 60;

  RenewReminder(::platform::notifications::Notifier& notifier,
                storage::PreferencesFile* preferences)
      : notifier_(notifier), preferences_(preferences) {}

  void remind(const std::vector<PlanWarning>& warnings);

 private:
  ::platform::notifications::Notifier& notifier_;
  storage::PreferencesFile* preferences_;
  bool running_ = false;
};

}  // namespace nerovik::desktop
