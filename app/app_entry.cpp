// The application's entry point, called by the runner once its window and engine exist.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSysInfo>
#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "app/control/app_refresh_wiring.h"
#include "app/control/app_services.h"
#include "app/control/helper_authorization.h"
#include "app/control/session_panel_operations.h"
#include "app/desktop/desktop_integration.h"
#include "app/helperclient/helper_service_link.h"
#include "app/lines/format_bytes.h"
#include "app/lines/line_screens.h"
#include "app/lines/recent_tray_lines.h"
#include "app/panel/dev_panel.h"
#include "app/panel/support_channels.h"
#include "app/panel/user_agent.h"
#include "app/screens/purchase/gateway_walk.h"
#include "app/screens/purchase/purchase_gate.h"
#include "app/screens/running/account_screens.h"
#include "app/screens/running/auth_gate.h"
#include "app/screens/running/purchase_shell.h"
#include "app/screens/running/settings_follower.h"
#include "app/screens/running/support_screens.h"
#include "app/shell/app_build.h"
#include "app/shell/app_paths.h"
#include "app/shell/error_actions.h"
#include "app/shell/error_log.h"
#include "app/shell/instance_lock.h"
#include "app/shell/redactor.h"
#include "app/state/app_actions.h"
#include "app/state/panel_site_url.h"
#include "app/state/startup_signal.h"
#include "app/storage/blob_store.h"
#include "app/storage/preferences_store.h"
#include "app/ui/account_figures.h"
#include "app/ui/app_icon.h"
#include "app/ui/frame_timings.h"
#include "app/ui/perf_sources.h"
#include "app/ui/system_theme.h"
#include "app/ui/tab_data_providers.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_session.h"
#include "app/ui/ui_session_binder.h"
#include "app/ui/window_probe.h"
#include "platform/color_scheme/color_scheme.h"
#include "platform/elevation/elevation.h"
#include "platform/notifications/notifications.h"
#include "platform/picturesource/picture_source.h"
#include "platform/secretstore/secret_store.h"
#include "runner/host/host.h"

namespace nerovik {
namespace {

// Ends the whole process, runner included, with code 0.
void EndProcess() {
  QCoreApplication::exit(0);
}

// The objects the screens bind to, the desktop's light or dark setting, the fonts, and the
// performance recorder's sources on the window.
// The tray's support entry opens what the interface's support action opens; its plan line uses
// the figures the pages show.
desktop::DesktopIntegration::Options DesktopOptions(ui::UiSession* session) {
  desktop::DesktopIntegration::Options options;
  options.iconFile = ui::appIconPath(QStringLiteral("bolt"));
  options.executable = QCoreApplication::applicationFilePath();
  options.contactSupport = [session] { session->contactSupport(); };
  options.planFigures.daysUntil = [](const QDateTime& date) { return ui::daysUntil(date); };
  options.planFigures.remainingTraffic = [](const panel::UserSubscription& subscription) {
    return ui::remainingTraffic(subscription);
  };
  options.planFigures.formatBytes = [](std::int64_t bytes) {
    const lines::ByteAmount amount = lines::formatBytes(bytes);
    return std::pair{amount.number.toStdString(), amount.unit.toStdString()};
  };
  return options;
}

ui::UiApp& PrepareInterface(host::Host& host) {
  static auto* ui = new ui::UiApp(nullptr);  // one per process, lives on
  static ui::SystemThemeFollower followDesktop(::platform::color_scheme::CreateSystemSource(),
                                               *ui->theme());
  ui::registerUiModule(host.Engine());
  QFont font = QGuiApplication::font();
  font.setFamilies(ui->theme()->fontFamilies());
  QGuiApplication::setFont(font);
  QObject::connect(ui->texts(), &ui::UiTexts::changed, &host.Engine(),
                   [&host] { host.Engine().retranslate(); });

  QQuickWindow& window = host.Window();
  window.setFlags(window.flags() | Qt::FramelessWindowHint);  // the title bar is our own
  ui::attachPerfSources(window, ui->recorder());
  return *ui;
}

// The helper service that starts the core with system rights for TUN: installed beside Nerovik,
// asked for the core shipped beside it.
helperclient::HelperServiceLink& HelperService(const state::AppGlobalState& global) {
  static auto* elevation = ::platform::elevation::MakeSystemElevation().release();
  helperclient::HelperServiceLink::Options options;
  options.client.expectedCoreDigest = global.coreDigest();
  options.client.coreExecutable =
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("NerovikCore"));
  options.helperExecutable = helperclient::helperBesideApp();
  static auto* helper = new helperclient::HelperServiceLink(std::move(options), *elevation);
  return *helper;
}

// The stored settings (the defaults on a first start or when they cannot be read) in the
// app-wide state, which the services below expect to hold them.
void LoadSettings(state::AppGlobalState& global, const QString& homeDir) {
  storage::PreferencesStore preferences(homeDir);
  global.init(0);
  global.setConfig(std::make_shared<const records::Config>(
      preferences.readConfig().value_or(storage::defaultConfig())));
}

// The desktop integration once made: the exit sequence every exit trigger runs.
desktop::DesktopIntegration* runningDesktop = nullptr;

void ExitApp() {
  if (runningDesktop != nullptr) runningDesktop->exit();  // not awaited: it ends the app
}

// The window shown or kept hidden, the core initialised and the connection restored; the exit
// sequence is every exit's from here on.
QCoro::Task<> StartDesktop(desktop::DesktopIntegration* desktop,
                           shell::QuitRequestWatcher* watcher) {
  try {
    auto starting = desktop->start(*watcher);
    co_await std::move(starting);
  } catch (const std::exception& failure) {
    qWarning("start-up failed: %s", failure.what());
  }
  state::markStartupReady();
}

// The objects below the screens, and the binder that shows their state in the shell. They live
// for the whole process, like the interface that binds to them.
control::AppServices& MakeServices(ui::UiApp& ui, const QString& homeDir) {
  static auto* global = new state::AppGlobalState();
  LoadSettings(*global, homeDir);
  global->setMessageHost(&ui.messages()->messages());  // the window's corner card shows them
  static auto* secrets = platform::secretstore::NewSystemSecretStore().release();
  static auto* helper = &HelperService(*global);
  const QString version = QCoreApplication::applicationVersion();
  static auto* services = new control::AppServices(
      control::AppServices::Options{
          homeDir, QString(), version,
          panel::officialClientUserAgent(QString(), QString(), QSysInfo::prettyProductName(),
                                         version),
          secrets, helper, helper},
      *global);
  static auto* binder = new ui::UiSessionBinder(*ui.session(), *ui.tabs());
  binder->follow(services->panelSession, services->panelLists, services->providers.runTime);
  ui.signIn()->attach({services->panelSession, services->panelClient, services->preferences,
                       &services->remoteConfig});
  return *services;
}

// The settings rows' actions, and the theme and language following their settings (the other
// settings reach their effects through the desktop integration's sync elements).
state::AppActions& MakeSettings(ui::UiApp& ui, control::AppServices& services) {
  static auto* panelOperations =
      new control::SessionPanelOperations(services.panelSession, services.panelLists);
  static auto* actions =
      new state::AppActions(services.providers, *panelOperations, services.preferences);
  static auto* follower = new account::SettingsFollower({services.providers, ui});
  (void)follower;
  return *actions;
}

bool StartInterface(host::Host& host) {
  QQmlComponent root(&host.Engine(), QUrl(QString::fromLatin1(ui::kMainQml)));
  auto* item = qobject_cast<QQuickItem*>(root.create());
  if (item == nullptr) {
    qCritical("cannot create the root view: %s", qPrintable(root.errorString()));
    EndProcess();
    return false;
  }
  item->setParent(&host.Window());
  host.SetContent(item);
  return true;
}

}  // namespace

void AppMain(host::Host& host) {
  // The User-Agent, the footer, the About dialog and the support chat read the version here.
  QCoreApplication::setApplicationVersion(shell::appVersion());
  const QString homeDir = shell::HomeDir();
  shell::InstallErrorHandlers(homeDir, &shell::Redactor::redact);
  auto* watcher = &shell::QuitRequestWatcher::instance();

  const auto& args = host.Arguments();
  if (std::find(args.begin(), args.end(), "--quit") != args.end()) {
    shell::RequestQuitOfRunningInstance(*watcher);
    EndProcess();
    return;
  }
  if (!watcher->AcquireInstanceLock()) {
    EndProcess();
    return;
  }
  watcher->DeleteStaleQuitRequest();
#ifdef NV_TEST_SEAMS
  // A development panel named in the environment (README); release builds never read it.
  static const std::optional<panel::BuildSettings> devPanel =
      panel::devPanelSettings(panel::buildSettings(), QProcessEnvironment::systemEnvironment());
  if (devPanel) panel::overrideBuildSettings(&*devPanel);
  const QStringList payGateways = panel::devPayGateways(QProcessEnvironment::systemEnvironment());
  static auto* payWalker =
      payGateways.isEmpty() ? nullptr
                            : new purchase::GatewayWalker(
                                  {}, {std::set<QString>(payGateways.begin(), payGateways.end())});
#else
  static purchase::GatewayWalker* payWalker = nullptr;  // the app's own, loopback refused
#endif
  ui::UiApp& ui = PrepareInterface(host);
  control::AppServices& services = MakeServices(ui, homeDir);
  state::AppActions& settingsActions = MakeSettings(ui, services);
  // One list for the pages and the tray: a line chosen on either shows on the other at once.
  static auto* recentLines = new desktop::RecentTrayLines(services.preferences.instance());
  static auto* purchaseShell = new purchase::PurchaseShell(
      {services.panelClient, services.panelSession, storage::BlobStore::shared(), ui,
       [&services] { return services.connection.toggleConnection(); },
       [&services] {
         const auto& config = services.remoteConfig.held();
         return config ? config->paySplit : std::map<int, panel::PaySwitch>{};
       },
       [&services] {
         const auto& config = services.remoteConfig.held();
         return config ? config->siteUrl : QString();
       },
       [&host] { return host.Window().width() >= 700; },
       [&services] { return services.subscriptionLink.refreshSubscription(); },
       shell::systemBrowserLaunch(), payWalker,
       [&services] {
         return shell::canContactSupport(panel::supportChannels(services.remoteConfig.held()));
       }});
  purchaseShell->exposeTo(host.Engine());
  // A connect refused for want of a usable plan offers renewing or buying.
  lines::AppLinesHost::Shell lineShell = lines::LineScreens::appShell(ui, *recentLines);
  lineShell.error = [plain = lineShell.error](const QString& text, std::function<void()> retry) {
    if (purchase::isPlanMessage(text))
      purchaseShell->screens().gate().showErrorWithAction(text, std::move(retry));
    else
      plain(text, std::move(retry));
  };
  static auto* lineScreens =
      new lines::LineScreens(services, ui, storage::BlobStore::shared(), std::move(lineShell));
  lineScreens->exposeTo(host.Engine());
  ui::attachPerfAppSources(
      ui, [&services] { return services.providers.runTime.value().has_value(); },
      [] { return static_cast<int>(lineScreens->host().linesState().lines.size()); });
  // The plan warnings' desktop reminder.
  static auto* notifier = ::platform::notifications::MakeDesktopNotifier("Nerovik").release();
  static auto* accountScreens = new account::AccountScreens(
      {services.panelClient,
       services.panelSession,
       services.preferences,
       storage::BlobStore::shared(),
       QCoreApplication::applicationVersion(),
       notifier,
       &services.panelLists.popupNotice(),
       [&services] {
         const QString configured =
             services.remoteConfig.held() ? services.remoteConfig.held()->siteUrl : QString();
         return state::panelSiteUrl(configured, services.panelSession.state().guestConfig.appUrl);
       },
       &services.accountRefresh,
       {},
       [&services] {
         return shell::canContactSupport(panel::supportChannels(services.remoteConfig.held()));
       },
       &services.providers,
       &settingsActions,
       &services.remoteConfig,
       &services.network,
       nullptr,  // Linux has no installer of the app
       &ExitApp},
      ui);
  accountScreens->exposeTo(host.Engine());
  // What each tab loads when it is selected.
  static auto* tabData = new ui::TabDataProviders();
  tabData->add("plansProvider", [] { purchaseShell->screens().lists().plans().refresh(); });
  tabData->add("ordersProvider", [] { purchaseShell->screens().lists().orders().refresh(); });
  tabData->add("noticesProvider", [] { accountScreens->notices().retry(); });
  tabData->attachTo(*ui.tabs());
  for (const std::string& name : tabData->unwired())
    qWarning("tab data provider not wired: %s", name.c_str());
  lineScreens->home().setPlanWarnings(&accountScreens->banner());
  lineScreens->home().setSummaryCards(&purchaseShell->summaryCards());
  static auto* pictures = platform::picturesource::NewPictureSource().release();
  static auto* supportScreens = new support::SupportScreens(
      {services.credentials, services.preferences, storage::BlobStore::shared(),
       services.panelSession,
       [&services] { return panel::supportChannels(services.remoteConfig.held()); },
       QCoreApplication::applicationVersion(),
       panel::officialClientUserAgent(QString(), QString(), QSysInfo::prettyProductName(),
                                      QCoreApplication::applicationVersion()),
       shell::systemBrowserLaunch(), pictures,
       [toasts = ui.toasts()](const QString& text, bool error, const QString& icon) {
         toasts->show(text, error, icon);
       },
       ui.texts()});
  services.remoteConfig.onUpdate([](const panel::RemoteConfig&) {
    supportScreens->update();
    accountScreens->me().refresh();  // "Live support" follows the configuration
  });
  QObject::connect(ui.session(), &ui::UiSession::contactSupport, supportScreens,
                   &support::SupportScreens::contactSupport);
  supportScreens->exposeTo(host.Engine());
  if (!StartInterface(host)) return;
#ifdef NV_TEST_SEAMS
  // The window probe of the tests that drive the real window (README).
  if (const QString socket = qEnvironmentVariable("NEROVIK_WINDOW_PROBE"); !socket.isEmpty()) {
    static auto* probe = new ui::WindowProbe(host.Window(), socket);
    probe->answer(QStringLiteral("unwiredProviders"), [] {
      QJsonArray names;
      for (const std::string& name : tabData->unwired())
        names.append(QString::fromStdString(name));
      return QJsonValue(names);
    });
    // Where the X server's keyboard focus goes for typing, as no window manager gives it.
    probe->answer(QStringLiteral("windowId"), [window = &host.Window()] {
      return QJsonValue(static_cast<qint64>(window->winId()));
    });
  }
#endif
  // The home route's start steps, from now on (the route lives as long as the window) until the
  // app quits: the lifecycle observer, the overlay's key and listener, and the refresh schedule
  // after the first frame.
  static auto* refreshes =
      new control::AppRefreshWiring(services, [] { accountScreens->checkForUpdateSilently(); });
  static auto* gate = new running::AuthGate({host.Window(), *ui.perf(), ui.recorder(),
                                             refreshes->schedule(), [homeDir] { return homeDir; },
                                             [&services] {
                                               const auto& config = services.remoteConfig.held();
                                               return config ? config->perfReportUrl : QString();
                                             }});
  gate->start();
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { gate->end(); });
  static auto* desktop = new desktop::DesktopIntegration(
      host, services, *recentLines, lineScreens->host().delayCache(), DesktopOptions(ui.session()));
  runningDesktop = desktop;
  StartDesktop(desktop, watcher);
}

}  // namespace nerovik

extern "C" __attribute__((visibility("default"))) void nerovik_app_main(nerovik::host::Host& host) {
  nerovik::AppMain(host);
}
