#pragma once

#include "app/panel/panel_fwd.h"
#include "app/profiles/subscription_sync.h"
#include "app/state/state_fwd.h"
#include "app/storage/storage_fwd.h"

namespace nerovik::control {

class AppController;

// Answers the official subscription sync from the running app: the panel session, the
// bootstrap configuration, the profiles in the app-wide state and the controller that applies
// them to the core.
class OfficialSyncHost final : public profiles::SubscriptionSyncHost {
 public:
  struct Parts {
    const panel::PanelNotifier& panel;
    panel::RemoteConfigService& remoteConfig;
    state::AppGlobalState& global;
    state::AppProviders& providers;
    AppController& controller;
    storage::PreferencesStore& preferences;
  };

  explicit OfficialSyncHost(Parts parts) : parts_(parts) {}

  std::optional<std::string> userKey() const override;
  bool signedIn() const override;
  std::optional<profiles::AccountSubscription> subscription() const override;
  bool signedRouteActive() const override;
  bool officialBuildWithoutConfig() const override;
  std::string onSubscriptionBase(const std::string& subscribeUrl) const override;
  void addKnownHost(const std::string& url) override;
  bool sameUrlIgnoringHost(const std::string& a, const std::string& b) const override;
  bool groupsEmpty() const override;
  records::Duration autoUpdateInterval() const override;
  std::vector<records::Profile> profiles() const override;
  void setProfiles(std::vector<records::Profile> profiles) override;
  void setCurrentProfileId(const std::string& id) override;
  QCoro::Task<> savePreferences() override;
  QCoro::Task<> applyCurrentProfile() override;

 private:
  Parts parts_;
};

}  // namespace nerovik::control
