#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>

#include "app/panel/panel_fwd.h"
#include "app/state/state_fwd.h"

namespace nerovik::panel {
struct UserSubscription;
}  // namespace nerovik::panel
namespace nerovik::profiles {
class SubscriptionDownloader;
class SubscriptionSync;
}  // namespace nerovik::profiles

namespace nerovik::control {

class AppController;

// Makes the official profile follow the panel session: every refreshed subscription is
// imported (a failure becomes the sync's error text, not the refresh's), a sign-out removes
// every profile and the token, and the token cached at start-up goes to the download.
class AccountSubscriptionLink {
 public:
  struct Parts {
    panel::PanelNotifier& panel;
    profiles::SubscriptionSync& sync;
    profiles::SubscriptionDownloader& download;
    AppController& controller;
    state::AppProviders& providers;
  };

  // Installs the panel session's hooks; they must not outlive this object.
  explicit AccountSubscriptionLink(Parts parts);
  ~AccountSubscriptionLink();
  AccountSubscriptionLink(const AccountSubscriptionLink&) = delete;
  AccountSubscriptionLink& operator=(const AccountSubscriptionLink&) = delete;

  // The manual refresh: the panel session first when it has no subscription yet (nothing more
  // when it still has none), then the official profile imported anew, which also reads the
  // groups again. Fails with what went wrong.
  QCoro::Task<> refreshSubscription();
  // The official profile imported anew from `subscription`, after an import in progress.
  // Fails with what went wrong.
  QCoro::Task<> importAgain(const panel::UserSubscription& subscription);

  // The last official import's failure, shown on the home page; none after a success. Held in
  // the app-wide state, so the page hears of each change.
  std::optional<QString> subscriptionError() const;
  void setSubscriptionError(const std::optional<QString>& text);

 private:
  QCoro::Task<> importQuietly(panel::UserSubscription subscription);
  QCoro::Task<> clearAfterSignOut();

  Parts parts_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::control
