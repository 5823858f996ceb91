#pragma once

#include <functional>

#include "app/panel/panel_fwd.h"
#include "app/state/refresh_operations.h"

namespace nerovik::profiles {
class SubscriptionSync;
}

namespace nerovik::control {

// What the refresh schedule asks of the update check and the official subscription, carried
// out by the running app: the update check the Me page owns (handed in, as it lives above
// this library), the panel session, its lists and the official subscription sync.
class AppUpdateOperations final : public state::UpdateOperations {
 public:
  struct Parts {
    panel::PanelNotifier& session;
    // The line rates are read again after a daily import: its lines may have new rates.
    panel::PanelLists& lists;
    profiles::SubscriptionSync& subscriptionSync;
    // The silent check over the held configuration; none while no update check exists.
    std::function<void()> silentCheck;
  };

  explicit AppUpdateOperations(Parts parts) : parts_(std::move(parts)) {}

  void setSilentUpdateCheck(std::function<void()> check) override;
  QCoro::Task<> checkForUpdateSilently() override;
  QCoro::Task<> dailySubscriptionRefresh(bool refreshPanelFirst) override;

 private:
  Parts parts_;
};

}  // namespace nerovik::control
