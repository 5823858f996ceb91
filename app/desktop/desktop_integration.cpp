/*
 * Builds the desktop side of the app around the host's window and the services, and joins the
 * pieces by callbacks. The constructor creates them in order of need, from the proxy setting and
 * the tray to the exit, close and startup steps. `start` then fills the tray, places the window,
 * listens for quit requests and runs the startup. The tray, the close request, the window channel
 * and the quit watcher share `exit`, which runs the one `ExitSequence`. Platform pieces that can
 * be null are tested, replaced or handed on as null pointers.
 */
#include "app/desktop/desktop_integration.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QQuickWindow>
#include <QWindow>
#include <optional>

#include "app/control/app_services.h"
#include "app/core/groups.h"
#include "app/desktop/app_startup.h"
#include "app/desktop/autostart_setting.h"
#include "app/desktop/close_request.h"
#include "app/desktop/desktop_connectivity.h"
#include "app/desktop/desktop_system_proxy.h"
#include "app/desktop/exit_sequence.h"
#include "app/desktop/main_window.h"
#include "app/desktop/proxy_channel.h"
#include "app/desktop/running_sync.h"
#include "app/desktop/tray_menu.h"
#include "app/desktop/window_ext_channel.h"
#include "app/desktop/window_placement.h"
#include "app/lines/lines_controller.h"
#include "app/lines/recent_tray_lines.h"
#include "app/panel/support_channels.h"
#include "app/shell/app_log.h"
#include "app/shell/error_actions.h"
#include "app/shell/instance_lock.h"
#include "app/shell/ui_language.h"
#include "app/state/connectivity.h"
#include "app/state/debouncer.h"
#include "app/state/local_address.h"
#include "app/state/proxy_state.h"
#include "app/state/system_proxy.h"
#include "app/storage/blob_store.h"
#include "app/storage/preferences_store.h"
#include "platform/autostart/autostart.h"
#include "platform/connectivity/connectivity.h"
#include "platform/systemproxy/system_proxy.h"
#include "platform/tray/fake_tray.h"
#include "platform/tray/tray.h"
#include "runner/host/host.h"

namespace nerovik::desktop {
namespace {

// The host's window as the desktop integration drives it.
class HostMainWindow : public MainWindow {
 public:
  explicit HostMainWindow(QWindow& window) : window_(window) {}
  void show() override {
    // The states are flags, so the bit test also finds a window that is minimised and maximised at
    // once.
    if (window_.windowStates() & Qt::WindowMinimized) window_.showNormal();
    window_.show();
    // A window that is visible but covered needs these two calls to come to the front; the window
    // system may still decline the activation.
    window_.raise();
    window_.requestActivate();
  }
  void hide() override { window_.hide(); }

 private:
  QWindow& window_;
};

// The close button only raises the close request; the window stays until the app decides.
// Once the app is exiting, closes pass: they are the window's own tear-down.
class CloseFilter : public QObject {
 public:
  CloseFilter(std::function<bool()> exiting, std::function<void()> onClose)
      : exiting_(std::move(exiting)), onClose_(std::move(onClose)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The type is tested first, so `exiting_` is asked only for close events and not for every
    // event of the window.
    if (event->type() != QEvent::Close || exiting_()) return QObject::eventFilter(watched, event);
    // Ignoring the event tells Qt that the close was refused, and returning true keeps the event
    // from the window itself. Both happen whatever `onClose_` decides later.
    event->ignore();
    onClose_();
    return true;
  }

 private:
  std::function<bool()> exiting_;
  std::function<void()> onClose_;
};

void logLine(const std::string& line) {
  shell::AppLog::log(QString::fromStdString(line));
}

// Gives the tray the refusal as plain text; no value means that nothing was refused.
QCoro::Task<std::optional<std::string>> toggleConnection(control::AppServices* services) {
  auto toggling = services->connection.toggleConnection();
  const std::optional<QString> refusal = co_await std::move(toggling);
  if (!refusal) co_return std::nullopt;
  co_return refusal->toStdString();
}

// A line picked in the tray, in the current group: automatic selection off first. The tray
// remembers it among the recent lines itself.
void chooseLine(control::AppServices* services, const std::string& line) {
  const auto group = core::currentGroup(services->providers.trayState.value().mode,
                                        services->providers.groups.value());
  // Without a current group there is nothing to choose in, so the pick is dropped.
  if (!group) return;
  // The controller lives only for this call. Its callbacks read the providers when asked, so it
  // works on the groups and the selection of this moment.
  LinesController lines(
      group->name,
      LinesController::Parts{[services] { return services->providers.groups.value(); },
                             [services] {
                               // Without a current profile the controller sees an empty selection
                               // map.
                               const auto* profile = services->providers.currentProfile();
                               return profile ? profile->selectedMap : records::TextMap();
                             },
                             [services](const std::string& groupName, const std::string& name) {
                               services->controller.selectProxy(groupName, name);
                               services->controller.scheduleChangeProxy(groupName, name);
                             },
                             nullptr});
  lines.chooseLine(line);
}

// A coroutine only to fit `ExitActions` beside the steps that really wait. QCoro starts a task at
// once and nothing here suspends, so the save is over when the call returns; an exception from it
// surfaces where the task is awaited.
QCoro::Task<> saveSettings(control::AppServices* services) {
  storage::savePreferences(*services->global.config(), services->preferences);
  co_return;
}

QCoro::Task<> stopCore(control::AppServices* services) {
  auto stopping = services->coreClient.stop();
  co_await std::move(stopping);
}

QCoro::Task<> closeCoreClient(control::AppServices* services) {
  services->coreClient.close();
  co_return;
}

QCoro::Task<> removeTray(DesktopTrayMenu* tray) {
  tray->destroy();
  co_return;
}

}  // namespace

// The order of the members matters, because they are destroyed from last to first and later ones
// hold references to earlier ones: `proxyBackend` to `proxySetting`, `tray` to `trayIcon`,
// `connectivityFollower` to `connectivity`. A new member belongs below everything it refers to.
struct DesktopIntegration::Parts {
  Parts(host::Host& hostRef, control::AppServices& servicesRef, RecentTrayLines& recent,
        Options opts)
      : host(hostRef),
        services(servicesRef),
        recentLines(recent),
        options(std::move(opts)),
        window(host.Window()) {}

  host::Host& host;
  control::AppServices& services;
  RecentTrayLines& recentLines;
  Options options;
  // Built from the member `host`, which therefore has to stay declared above it.
  HostMainWindow window;

  // These seven are filled together, or all stay null on a desktop without a proxy setting.
  std::unique_ptr<::platform::systemproxy::SystemProxy> proxySetting;
  std::unique_ptr<DesktopSystemProxy> proxyBackend;
  std::unique_ptr<ProxyChannel> proxyPlugin;
  std::unique_ptr<ChannelSystemProxy> proxyChannel;
  std::unique_ptr<state::SystemProxy> systemProxy;
  std::unique_ptr<state::Computed<state::ProxyState>> proxyState;
  std::unique_ptr<state::SystemProxyFollower> proxyFollower;

  std::unique_ptr<::platform::tray::Tray> trayIcon;
  std::unique_ptr<DesktopTrayMenu> tray;
  // The account status and subscription at the last refresh, kept only for comparison; the tray
  // itself reads the subscription from the panel session.
  records::AuthStatus trayAccountStatus = records::AuthStatus::unknown;
  std::optional<panel::UserSubscription> traySubscription;

  std::unique_ptr<::platform::connectivity::ConnectivityWatcher> connectivityWatch;
  std::unique_ptr<DesktopConnectivity> connectivity;
  std::unique_ptr<state::ConnectivityWatcher> connectivityFollower;

  std::unique_ptr<::platform::autostart::AutoLaunch> autostart;
  std::unique_ptr<RunningSync> sync;
  std::unique_ptr<ExitSequence> exit;
  std::unique_ptr<CloseRequest> close;
  std::unique_ptr<CloseFilter> closeFilter;
  std::unique_ptr<WindowExtChannel> windowExt;
  std::unique_ptr<AppStartup> startup;
};

// Many callbacks capture `this` and look into `parts_` only when called, so they may name pieces
// that are created further down. The tray, for example, is given `exit` before the `ExitSequence`
// exists, so such a callback must not run until the constructor is done.
DesktopIntegration::DesktopIntegration(host::Host& host, control::AppServices& services,
                                       RecentTrayLines& recentLines, storage::DelayCache& delays,
                                       Options options)
    : parts_(std::make_unique<Parts>(host, services, recentLines, std::move(options))) {
  Parts& p = *parts_;
  // The callbacks below keep this pointer, so the services must outlive them.
  auto* servicesPtr = &services;
  auto& providers = services.providers;

  // The desktop's proxy setting follows the connection; none on a desktop without one.
  p.proxySetting = ::platform::systemproxy::MakeDesktopSystemProxy();
  if (p.proxySetting) {
    p.proxyBackend = std::make_unique<DesktopSystemProxy>(
        *p.proxySetting, [&host](std::uint16_t port) { host.SetSystemProxyPort(port); });
    // The "proxy" plug-in alone writes the setting; the app's requests reach it over the channel.
    p.proxyPlugin = std::make_unique<ProxyChannel>(host.Messenger(), *p.proxyBackend);
    p.proxyChannel = std::make_unique<ChannelSystemProxy>(host.Messenger(), *p.proxyBackend);
    p.systemProxy = std::make_unique<state::SystemProxy>(*p.proxyChannel);
    p.proxyState = state::makeProxyStateProvider(providers);
    // The follower takes the computed state and the proxy by reference, which is why both are kept
    // in `Parts` and not as locals.
    p.proxyFollower = std::make_unique<state::SystemProxyFollower>(*p.proxyState, *p.systemProxy);
  }

  // The tray, also where the desktop shows none yet: its panel may start after an autostarted
  // app, and the icon shows once it is there.
  p.trayIcon = ::platform::tray::MakeSystemTray();
  // With the fake tray the icon pointer is never null from here on, so the menu and the close
  // request can use it without a test.
  if (!p.trayIcon) p.trayIcon = std::make_unique<::platform::tray::FakeTray>();
  // The values are matched by position alone. The callbacks for being signed in and for reachable
  // support both return bool, so swapping them would still compile.
  p.tray = std::make_unique<DesktopTrayMenu>(DesktopTrayMenu::Parts{
      *p.trayIcon, p.options.iconFile.toStdString(), p.recentLines,
      [this] { parts_->window.show(); }, [servicesPtr] { return toggleConnection(servicesPtr); },
      [servicesPtr](const std::string& text) { servicesPtr->global.showMessage(text); },
      [servicesPtr](records::Mode mode) { servicesPtr->controller.setMode(mode); },
      [servicesPtr](const std::string& line) { chooseLine(servicesPtr, line); },
      [this] { return exit(); }, &logLine,
      [servicesPtr] {
        // Any other status, `unknown` included, counts as signed out.
        return servicesPtr->panelSession.state().status == records::AuthStatus::loggedIn;
      },
      [servicesPtr] {
        return shell::canContactSupport(panel::supportChannels(servicesPtr->remoteConfig.held()));
      },
      p.options.contactSupport,
      [servicesPtr] { return servicesPtr->panelSession.state().subscription; },
      p.options.planFigures});
  // Signing in or out, or a new subscription, changes what the tray shows without changing the
  // tray state.
  services.panelSession.onStateChanged([this](const panel::PanelState& next) {
    // The stored status starts as `unknown` with no subscription. A first state with just these
    // values changes nothing and returns here, while a sign-in differs, is stored and refreshes
    // the tray once; repeats of it return here again.
    if (next.status == parts_->trayAccountStatus && next.subscription == parts_->traySubscription)
      return;
    parts_->trayAccountStatus = next.status;
    parts_->traySubscription = next.subscription;
    parts_->tray->refresh();
  });
  // The support entry follows the bootstrap configuration.
  services.remoteConfig.onUpdate([this](const panel::RemoteConfig&) { parts_->tray->refresh(); });

  // A change of the machine's network closes the connections that ran over the old one.
  p.connectivityWatch = ::platform::connectivity::MakeSystemConnectivityWatcher();
  // Without a system watch there is no follower either, and a network change then closes nothing
  // from here.
  if (p.connectivityWatch) {
    p.connectivity = std::make_unique<DesktopConnectivity>(*p.connectivityWatch);
    p.connectivityFollower = std::make_unique<state::ConnectivityWatcher>(
        *p.connectivity, providers.localIp,
        [servicesPtr] { servicesPtr->coreApi.closeConnections(); },
        [] { return state::localIpAddress(state::systemInterfaceAddresses()); });
  }

  // The result may be null. `RunningSync` receives the bare pointer, so the entry has to live
  // longer than it, which the order in `Parts` ensures.
  p.autostart =
      ::platform::autostart::MakeAutoLaunch("Nerovik", p.options.executable.toStdString());
  // The tray is rebuilt here when the tray state changes; the refreshes above cover the
  // account and the bootstrap configuration.
  p.sync = std::make_unique<RunningSync>(RunningSync::Parts{
      services, delays,
      [this, servicesPtr] { parts_->tray->update(servicesPtr->providers.trayState.value()); },
      p.autostart.get()});

  state::ExitActions actions;
  // Null where the desktop has no proxy setting.
  actions.systemProxy = p.systemProxy.get();
  // Calls the menu's own `destroy` and leaves the `DesktopTrayMenu` object in `Parts`, so the
  // listeners above that call `refresh` still reach a live object during the exit.
  actions.destroyTray = [this] { return removeTray(parts_->tray.get()); };
  actions.savePreferences = [servicesPtr] { return saveSettings(servicesPtr); };
  actions.flushCaches = [] { return storage::flushCaches(); };
  actions.shutdownCore = [servicesPtr] { return stopCore(servicesPtr); };
  actions.closeCoreClient = [servicesPtr] { return closeCoreClient(servicesPtr); };
  // `QCoreApplication::exit` only tells the event loop to end with this code; it returns to its
  // caller, and what follows it still runs.
  p.exit = std::make_unique<ExitSequence>(ExitSequence::Parts{
      [servicesPtr] { return servicesPtr->controller.beginExit(); }, std::move(actions), &logLine,
      [](int code) { QCoreApplication::exit(code); }});

  // The tray is asked at each close and not once here. If the desktop's panel appears after the
  // app, closing changes from quitting to hiding from then on.
  p.close = std::make_unique<CloseRequest>(CloseRequest::Parts{
      p.window, [servicesPtr] { return servicesPtr->providers.appSetting.value().minimizeOnExit; },
      [] { return shell::isEnglishUi(); },
      [servicesPtr](const std::string& text) { servicesPtr->global.showMessage(text); },
      [servicesPtr] {
        // The configuration is read when the delayed save runs, so changes made after the close
        // are written too.
        state::Debouncer::instance().schedule(records::FunctionTag::savePreferences, [servicesPtr] {
          storage::savePreferences(*servicesPtr->global.config(), servicesPtr->preferences);
        });
      },
      [this] { return exit(); }, services.preferences.instance(),
      [this] { return parts_->trayIcon->Available(); }});
  // An event filter cannot wait, so the task of `handle` is not awaited. QCoro starts it at once,
  // and it goes on from the event loop after the filter has returned to Qt.
  p.closeFilter =
      std::make_unique<CloseFilter>([servicesPtr] { return servicesPtr->controller.isExiting(); },
                                    [this] { parts_->close->handle(); });
  // The window does not own the filter; Qt takes it off the window when the filter is destroyed
  // with `Parts`.
  host.Window().installEventFilter(p.closeFilter.get());
  p.windowExt = std::make_unique<WindowExtChannel>(host.Messenger(), [this] { return exit(); });

  // Three callbacks returning bool stand in a row, told apart only by their position:
  // `silentLaunch`, `autoRun`, `wasRunning`.
  p.startup = std::make_unique<AppStartup>(AppStartup::Parts{
      p.window, [servicesPtr] { return servicesPtr->providers.appSetting.value().silentLaunch; },
      [servicesPtr] { return servicesPtr->providers.appSetting.value().autoRun; },
      [servicesPtr] { return servicesPtr->global.isRunning(); },
      [servicesPtr] { return servicesPtr->start(); },
      [servicesPtr](bool running) { return servicesPtr->controller.updateRunningState(running); },
      [servicesPtr] { servicesPtr->providers.init.set(true); },
      [this, servicesPtr] {
        // The entry is null on a platform without autostart, and the setting is then left without
        // effect. It is read at the time of the call, after the core and the connection have had
        // their turn.
        if (parts_->autostart)
          applyAutostart(*parts_->autostart, servicesPtr->providers.appSetting.value().autoLaunch);
      },
      &logLine});
}

// Defined here because `Parts` is complete only in this file, and `unique_ptr` needs the complete
// type to delete it.
DesktopIntegration::~DesktopIntegration() = default;

QCoro::Task<> DesktopIntegration::start(shell::QuitRequestWatcher& watcher) {
  // Fills the tray from the present state, as `RunningSync` updates it only on later changes.
  parts_->tray->update(parts_->services.providers.trayState.value());
  // Comes before the startup, which shows the window; placed afterwards, it could be seen jumping.
  placeMainWindow(parts_->host.Window(), parts_->services.providers.windowSetting.value());
  // Listening starts before the startup is awaited, so a quit request that arrives while the core
  // is still initialising already has its handler.
  watcher.Start([this] { return exit(); });
  auto starting = parts_->startup->run();
  co_await std::move(starting);
}

QCoro::Task<> DesktopIntegration::exit() {
  // Hands on the sequence's own task, so whoever awaits `exit` waits for the whole sequence.
  return parts_->exit->run();
}

}  // namespace nerovik::desktop
