#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/panel/panel_fwd.h"

namespace nerovik::panel {
struct UserSubscription;
}  // namespace nerovik::panel

namespace nerovik::signin {

// The one chain behind every "refresh my account" action: the panel refresh (user and
// subscription), then the forced import of the subscription as the official profile. The two
// reporting operations never throw: a failure comes back as a text ready for a toast or an
// error card; none is success.
class AccountRefresh {
 public:
  // The official import with force (a running import is awaited, then another one runs).
  using ImportSubscription =
      std::shared_ptr<std::function<QCoro::Task<>(const panel::UserSubscription&)>>;

  AccountRefresh(panel::PanelNotifier& notifier, ImportSubscription import,
                 std::function<void()> invalidateServerRates);

  // Refreshes the panel data; a failure is the panel's message or the classified text. With
  // `andSubscription`, then refreshAccountAndSubscription.
  QCoro::Task<std::optional<QString>> refreshPanelData(bool andSubscription = true);
  // Refreshes the panel data and, when signed in, imports the subscription and has the lines'
  // rates read again. A failure is "刷新失败：" / "Refresh failed: " and the classified text
  // (stage subscription, logged once), remembered with its actions.
  QCoro::Task<std::optional<QString>> refreshAccountAndSubscription();
  // Imports the subscription the panel state holds, refreshing the panel first when it holds
  // none (and stopping when there is still none). Failures pass on.
  QCoro::Task<> refreshSubscription();

 private:
  panel::PanelNotifier& notifier_;
  ImportSubscription import_;
  std::function<void()> invalidateServerRates_;
};

}  // namespace nerovik::signin
