#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/records/core_config.h"
#include "app/records/core_reports.h"
#include "app/records/settings.h"
#include "app/state/app_global_state.h"
#include "app/state/global_state_notifier.h"
#include "app/state/provider_records.h"
#include "app/state/state_cell.h"

namespace nerovik::state {

// The app-wide values the interface watches, each under its debug name. The notifiers start from
// AppGlobalState (create this after AppGlobalState::init and the settings load) and write every
// change back into it; the computed values follow them. Lives on the GUI thread.
class AppProviders {
 public:
  explicit AppProviders(AppGlobalState& global);
  ~AppProviders();
  AppProviders(const AppProviders&) = delete;
  AppProviders& operator=(const AppProviders&) = delete;

  // Mirrors of the runtime record.
  GlobalStateNotifier<bool> init;
  GlobalStateNotifier<bool> realTunEnable;
  GlobalStateNotifier<records::BoundedList<records::Log>> logs;
  GlobalStateNotifier<records::BoundedList<records::Connection>> requests;
  GlobalStateNotifier<std::vector<records::ExternalProvider>> providers;
  GlobalStateNotifier<std::optional<Brightness>> appBrightness;
  GlobalStateNotifier<records::BoundedList<records::Traffic>> traffics;
  GlobalStateNotifier<records::Traffic> totalTraffic;
  GlobalStateNotifier<std::optional<std::string>> localIp;
  GlobalStateNotifier<std::optional<std::int64_t>> runTime;
  GlobalStateNotifier<ViewSize> viewSize;
  GlobalStateNotifier<std::int64_t> sortNum;
  GlobalStateNotifier<std::vector<records::Group>> groups;
  GlobalStateNotifier<records::DelayTable> delayDataSource;

  // Mirrors of the settings record.
  GlobalStateNotifier<records::AppSettingProps> appSetting;
  GlobalStateNotifier<records::WindowProps> windowSetting;
  GlobalStateNotifier<records::VpnProps> vpnSetting;
  GlobalStateNotifier<records::NetworkProps> networkSetting;
  GlobalStateNotifier<records::ThemeProps> themeSetting;
  GlobalStateNotifier<std::vector<records::Profile>> profiles;
  GlobalStateNotifier<std::optional<std::string>> currentProfileId;
  GlobalStateNotifier<bool> overrideDns;
  GlobalStateNotifier<records::ProxiesStyle> proxiesStyleSetting;
  GlobalStateNotifier<records::ScriptProps> scriptState;
  GlobalStateNotifier<records::DraylConfig> patchDraylConfig;

  // Plain holders.
  StateCell<bool> connecting{"connectingProvider", false};
  StateCell<std::int64_t> tunDeniedCount{"tunDeniedCountProvider", 0};
  // Why TUN was last switched off again; set before tunDeniedCount changes.
  StateCell<records::HelperRefusal> tunRefusal{"tunRefusalProvider",
                                               records::HelperRefusal::declined};
  StateCell<std::int64_t> autoLaunchFailedCount{"autoLaunchFailedCountProvider", 0};
  StateCell<std::optional<std::string>> subscriptionImportError{"subscriptionImportErrorProvider",
                                                                std::nullopt};

 private:
  // Selections the computed values below watch instead of the whole value.
  std::unique_ptr<Computed<bool>> isStart_;
  std::unique_ptr<Computed<records::RouteMode>> routeMode_;
  std::unique_ptr<Computed<bool>> systemProxy_;
  std::unique_ptr<Computed<bool>> openLogs_;

 public:
  Computed<TrayState> trayState;
  Computed<records::UpdateParams> updateParams;
  Computed<records::CoreState> coreState;
  Computed<SetupKey> needSetup;
  Computed<SystemDnsState> autoSetSystemDnsState;
  Computed<records::Config> configState;
  Computed<ConnectionInfo> connectionInfo;

  // The `openLogs` member of the app settings.
  Readable<bool>& openLogs() { return *openLogs_; }

  // The current profile; none when the current id names no profile.
  const records::Profile* currentProfile() const;

  // Profile list operations: each stores a new list, so each counts as a change.
  void clearProfiles();
  void removeProfile(const std::string& id);
  // Adds `profile` or replaces the one with its id, in place; its label is made unique among
  // the other profiles ("Home" -> "Home(1)") and it is stored as not updating.
  void putProfile(const records::Profile& profile);

 private:
  AppGlobalState& global_;
};

// Stores a copy of the list with `item` added (the oldest dropped beyond the capacity).
template <class T>
void addTo(StateCell<records::BoundedList<T>>& list, T item) {
  list.update([&](const records::BoundedList<T>& items) { return items.Add(std::move(item)); });
}

// Stores an empty list of the same capacity.
template <class T>
void clearList(StateCell<records::BoundedList<T>>& list) {
  list.update([](const records::BoundedList<T>& items) {
    return records::BoundedList<T>(items.capacity());
  });
}

}  // namespace nerovik::state
