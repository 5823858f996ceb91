#include "app/desktop/running_sync.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>

#include "app/control/app_services.h"
#include "app/desktop/autostart_setting.h"
#include "app/state/app_sync_effects.h"
#include "app/state/debouncer.h"
#include "app/state/sync_elements.h"

namespace nerovik::desktop {
namespace {

QCoro::Task<bool> bringAutostartTo(::platform::autostart::AutoLaunch* entry, bool wanted) {
  co_return entry == nullptr || applyAutostart(*entry, wanted);
}

// The effects that leave the app: the core's through the controller and the core link, the
// tray's and the autostart entry's through the desktop. None of them is awaited here.
class RunningAppEffects final : public state::SyncEffects {
 public:
  RunningAppEffects(control::AppServices& services, std::function<void()> updateTray,
                    ::platform::autostart::AutoLaunch* autostart)
      : services_(services), updateTray_(std::move(updateTray)), autostart_(autostart) {}

  // Done by AppSyncEffects.
  void savePreferences() override {}
  void loadSavedDelays(const std::optional<std::string>&) override {}

  void setCoreState(const records::CoreState& state) override { services_.coreApi.setState(state); }
  void updateDraylConfig() override { services_.controller.updateDraylConfigTask(); }
  void applyProfile() override {
    // A caller that changed the profile applies it itself and waits for the result.
    if (services_.controller.callerAppliesProfile()) return;
    services_.controller.applyProfile();
  }
  void startLog() override { services_.coreApi.startLog(); }
  void stopLog() override { services_.coreApi.stopLog(); }
  void updateTray() override {
    if (updateTray_) updateTray_();
  }
  // This desktop's DNS is not switched: the core's TUN takes the queries itself.
  void setSystemDns(bool) override {}
  QCoro::Task<bool> setAutoLaunch(bool wanted) override {
    return bringAutostartTo(autostart_, wanted);
  }

 private:
  control::AppServices& services_;
  std::function<void()> updateTray_;
  ::platform::autostart::AutoLaunch* autostart_;
};

state::AppLifecycleState lifecycleOf(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationSuspended:
      return state::AppLifecycleState::paused;
    case Qt::ApplicationHidden:
      return state::AppLifecycleState::hidden;
    case Qt::ApplicationInactive:
      return state::AppLifecycleState::inactive;
    case Qt::ApplicationActive:
      break;
  }
  return state::AppLifecycleState::resumed;
}

}  // namespace

struct RunningSync::Elements {
  explicit Elements(const Parts& parts)
      : others(parts.services, parts.updateTray, parts.autostart),
        effects(parts.services.global, parts.services.preferences, parts.delays, others),
        window(parts.services.providers, state::Debouncer::instance(), effects),
        tray(parts.services.providers, parts.services.global, effects),
        settings(parts.services.providers, state::Debouncer::instance(), effects),
        core(parts.services.providers, parts.services.global, state::Debouncer::instance(),
             effects) {}

  RunningAppEffects others;
  state::AppSyncEffects effects;
  // The order of the element tree, outermost first.
  state::WindowSync window;
  state::TraySync tray;
  state::SettingsSync settings;
  state::CoreSync core;
  // Ends the lifecycle connections with the elements.
  QObject lifecycle;
};

RunningSync::RunningSync(Parts parts) {
  control::AppServices& services = parts.services;
  // The controller lives in the services; the app-wide state only learns that it exists.
  services.global.setAppController(
      std::shared_ptr<state::AppController>(&services.controller, [](state::AppController*) {}));
  elements_ = std::make_unique<Elements>(parts);
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QObject::connect(app, &QGuiApplication::applicationStateChanged, &elements_->lifecycle,
                     [this](Qt::ApplicationState state) { onApplicationState(state); });
  }
  if (auto* app = QCoreApplication::instance()) {
    QObject::connect(app, &QCoreApplication::aboutToQuit, &elements_->lifecycle, [this] {
      elements_->settings.onLifecycleChanged(state::AppLifecycleState::detached);
    });
  }
}

RunningSync::~RunningSync() = default;

void RunningSync::onApplicationState(Qt::ApplicationState state) {
  elements_->settings.onLifecycleChanged(lifecycleOf(state));
}

}  // namespace nerovik::desktop
