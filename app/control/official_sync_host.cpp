/*
 * Gives the subscription sync its view of the application and carries out its changes. The queries
 * read the panel state, the held bootstrap configuration and the providers at call time and cache
 * nothing, so two calls can differ if the state changed in between. An import selects its profile
 * through setCurrentProfileId and then awaits applyCurrentProfile, which puts it on the core and
 * settles the line.
 */
#include "app/control/official_sync_host.h"

#include "app/control/app_controller.h"
#include "app/core/groups.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/remote_config_service.h"
#include "app/panel/request_signer.h"
#include "app/panel/signed_route.h"
#include "app/panel/version_compare.h"
#include "app/profiles/subscription_refresh.h"
#include "app/records/subscription_base.h"
#include "app/state/app_global_state.h"
#include "app/state/app_providers.h"
#include "app/storage/preferences_store.h"

namespace nerovik::control {

// Depends on a user record being present, not on the login status that signedIn tests, so the two
// answers are independent.
std::optional<std::string> OfficialSyncHost::userKey() const {
  const auto& user = parts_.panel.state().user;
  if (!user) return std::nullopt;
  return profiles::panelUserKey(user->uuid.toStdString(), user->email.toStdString());
}

bool OfficialSyncHost::signedIn() const {
  return parts_.panel.state().status == records::AuthStatus::loggedIn;
}

std::optional<profiles::AccountSubscription> OfficialSyncHost::subscription() const {
  const auto& subscription = parts_.panel.state().subscription;
  if (!subscription) return std::nullopt;
  return profiles::AccountSubscription{subscription->planId,
                                       subscription->subscribeUrl.toStdString(),
                                       subscription->token.toStdString()};
}

bool OfficialSyncHost::signedRouteActive() const {
  return panel::isSignedRouteActive(parts_.remoteConfig);
}

// True only while both conditions hold: a build without signing credentials gives false even when
// no configuration is held.
bool OfficialSyncHost::officialBuildWithoutConfig() const {
  return panel::RequestSigner::builtIn().hasCredentials() && !parts_.remoteConfig.held();
}

// Until a bootstrap configuration is held there is no base to move to, so the address comes back
// unchanged.
std::string OfficialSyncHost::onSubscriptionBase(const std::string& subscribeUrl) const {
  const auto& config = parts_.remoteConfig.held();
  if (!config) return subscribeUrl;
  return records::ApplySubscriptionBase(subscribeUrl, config->selectedSubBase().toStdString());
}

void OfficialSyncHost::addKnownHost(const std::string& url) {
  parts_.remoteConfig.addKnownHost(QString::fromStdString(url));
}

bool OfficialSyncHost::sameUrlIgnoringHost(const std::string& a, const std::string& b) const {
  return panel::isSameUrlIgnoringHost(QString::fromStdString(a), QString::fromStdString(b));
}

bool OfficialSyncHost::groupsEmpty() const {
  return parts_.providers.groups.value().empty();
}

records::Duration OfficialSyncHost::autoUpdateInterval() const {
  return parts_.providers.appSetting.value().globalAutoUpdateDuration;
}

// Hands out a copy: edits to it reach the app only through setProfiles, which replaces the whole
// list.
std::vector<records::Profile> OfficialSyncHost::profiles() const {
  return parts_.providers.profiles.value();
}

void OfficialSyncHost::setProfiles(std::vector<records::Profile> profiles) {
  parts_.providers.profiles.set(std::move(profiles));
}

void OfficialSyncHost::setCurrentProfileId(const std::string& id) {
  // The import applies the profile itself next (applyCurrentProfile) and reports its failure.
  parts_.controller.changeBeforeOwnApply(
      [&] { parts_.providers.currentProfileId.set(std::optional<std::string>(id)); });
}

// Contains no co_await, and a QCoro task starts running when called, so saveConfig has already
// returned when the caller receives the task.
QCoro::Task<> OfficialSyncHost::savePreferences() {
  parts_.preferences.saveConfig(*parts_.global.config());
  co_return;
}

QCoro::Task<> OfficialSyncHost::applyCurrentProfile() {
  AppController& controller = parts_.controller;
  // The steps run strictly one after another, and an exception from one of them skips all that
  // follow.
  auto applying = controller.applyProfile(/*direct=*/true);
  co_await std::move(applying);
  auto groups = controller.updateGroups();
  co_await std::move(groups);
  auto providers = controller.updateProviders();
  co_await std::move(providers);
  // Looked up after the awaits above and not used past the next one, since the profile list may
  // change while this coroutine is suspended.
  const records::Profile* current = parts_.providers.currentProfile();
  // Without a current profile an empty selection map stands in, so the check still runs on the
  // mode and the groups.
  const bool choose = core::needsAutoSelection(parts_.providers.patchDraylConfig.value().mode,
                                               parts_.providers.groups.value(),
                                               current ? current->selectedMap : records::TextMap{});
  if (choose) {
    auto selecting = controller.autoSelectLine();
    co_await std::move(selecting);
  } else {
    auto pointing = controller.pointGlobalAtCurrentLine();
    co_await std::move(pointing);
  }
}

}  // namespace nerovik::control
