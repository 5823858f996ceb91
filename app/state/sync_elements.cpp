/*
 * Turns changes of the providers into calls on SyncEffects. Each constructor subscribes listeners
 * that ignore replacements with an equal value. Most effects run at once, inside the notification;
 * the settings save, the core's update parameters and the autostart check go through the
 * debouncer, each under its own tag. The subscriptions are members, so an element stops listening
 * when it is destroyed.
 */
#include "app/state/sync_elements.h"

#include <QString>

#include "app/shell/app_log.h"

namespace nerovik::state {

namespace {

using records::FunctionTag;

template <class T>
bool differ(const std::shared_ptr<const T>& previous, const std::shared_ptr<const T>& next) {
  return !records::ValueEquals(*previous, *next);
}

// The body of the debounced autostart task. A coroutine of its own (not a lambda) so that its
// parameters live in its frame.
QCoro::Task<> autoLaunchTask(SyncEffects* effects, AppProviders* providers, bool wanted,
                             std::shared_ptr<bool> present) {
  const bool ok = co_await effects->setAutoLaunch(wanted);
  // The element may have been destroyed during the wait, so the flag is read before the providers
  // are touched.
  if (ok || !*present) co_return;
  providers->appSetting.update([wanted](records::AppSettingProps props) {
    // A refused true becomes false again. This change reaches the WindowSync listener too and
    // schedules a second check, which ends the cycle when the entry is already in that state.
    props.autoLaunch = !wanted;
    return props;
  });
  providers->autoLaunchFailedCount.update([](std::int64_t count) { return count + 1; });
}

}  // namespace

SettingsSync::SettingsSync(AppProviders& providers, Debouncer& debouncer, SyncEffects& effects)
    : effects_(effects) {
  config_ =
      providers.configState.listen([&debouncer, &effects](const auto& previous, const auto& next) {
        if (!differ(previous, next)) return;
        // No value is captured: the save takes whatever the settings are when the quiet period
        // ends.
        debouncer.schedule(FunctionTag::savePreferences, [&effects] { effects.savePreferences(); });
      });
  systemDns_ =
      providers.autoSetSystemDnsState.listen([&effects](const auto& previous, const auto& next) {
        if (!differ(previous, next)) return;
        // The argument means restore: TUN running with the option on gives false, and either one
        // being off gives true.
        effects.setSystemDns(!(next->runningWithTun && next->autoSetSystemDns));
      });
}

void SettingsSync::onLifecycleChanged(AppLifecycleState state) {
  shell::AppLog::log(QString::fromStdString(records::EnumName(state)));
  // Goes round the debouncer, so the save does not depend on a timer firing after the app is
  // suspended.
  if (state == AppLifecycleState::paused || state == AppLifecycleState::detached)
    effects_.savePreferences();
}

CoreSync::CoreSync(AppProviders& providers, AppGlobalState& global, Debouncer& debouncer,
                   SyncEffects& effects)
    : providers_(providers), global_(global), effects_(effects) {
  needSetup_ = providers.needSetup.listen([this](const auto& previous, const auto& next) {
    if (differ(previous, next)) onNeedSetupChanged();
  });
  coreState_ = providers.coreState.listen([this](const auto& previous, const auto& next) {
    // A change that arrives before the controller exists is dropped here, not kept for later.
    if (differ(previous, next) && global_.appController()) effects_.setCoreState(*next);
  });
  updateParams_ =
      providers.updateParams.listen([this, &debouncer](const auto& previous, const auto& next) {
        if (!differ(previous, next) || !global_.appController()) return;
        // Captures the effects object and not this, so the delayed call does not depend on the
        // element.
        debouncer.schedule(FunctionTag::updateDraylConfig,
                           [&effects = effects_] { effects.updateDraylConfig(); });
      });
  openLogs_ = providers.openLogs().listen([this](const auto& previous, const auto& next) {
    if (*previous == *next) return;
    if (*next) {
      effects_.startLog();
    } else {
      effects_.stopLog();
    }
  });
}

void CoreSync::onNeedSetupChanged() {
  if (!global_.appController()) return;
  // Cleared before the load starts, otherwise the clearing could wipe the delays just loaded.
  providers_.delayDataSource.set(records::DelayTable{});
  effects_.loadSavedDelays(providers_.currentProfileId.value());
  effects_.applyProfile();
  providers_.logs.set(records::BoundedList<records::Log>(500));
  providers_.requests.set(records::BoundedList<records::Connection>(500));
}

TraySync::TraySync(AppProviders& providers, AppGlobalState& global, SyncEffects& effects) {
  trayState_ =
      providers.trayState.listen([&global, &effects](const auto& previous, const auto& next) {
        if (differ(previous, next) && global.appController()) effects.updateTray();
      });
}

WindowSync::WindowSync(AppProviders& providers, Debouncer& debouncer, SyncEffects& effects) {
  // The lambda shares ownership of the flag, so a check still running can read it after the
  // element is gone.
  autoLaunch_ = providers.appSetting.listen([&providers, &debouncer, &effects, present = present_](
                                                const auto& previous, const auto& next) {
    if (previous->autoLaunch == next->autoLaunch) return;
    const bool wanted = next->autoLaunch;
    debouncer.schedule(FunctionTag::autoLaunch, [&providers, &effects, wanted, present] {
      autoLaunchTask(&effects, &providers, wanted, present);
    });
  });
}

WindowSync::~WindowSync() {
  *present_ = false;
}

}  // namespace nerovik::state
