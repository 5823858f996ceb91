/*
 * Builds the app's object graph in one constructor and ties the objects together with references
 * and with callbacks that capture `this`, so a callback reads the state of the moment it is
 * called, not of the moment it was made. The options builders further down run inside the
 * initialiser list and hand out pointers to members. The constructor ends by routing the process's
 * HTTP clients, and the destructor withdraws that routing's inputs. start() runs after
 * construction and brings up the configuration, the session and the core.
 */
#include "app/control/app_services.h"

#include <QNetworkProxyFactory>

#include "app/core/geo_assets.h"
#include "app/panel/app_proxy.h"
#include "app/profiles/config_check.h"

namespace nerovik::control {
namespace {

// The core's mixed port of the current settings, for every request.
class MixedPortProxy final : public QNetworkProxyFactory {
 public:
  // The port comes from a callback asked at each query, so a changed setting reaches the next
  // request without a new factory.
  explicit MixedPortProxy(std::function<int()> port) : port_(std::move(port)) {}
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery&) override {
    // One entry and no direct fallback: while nothing listens on the port, the request fails
    // instead of going out around the core.
    return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                          static_cast<quint16>(port_()))};
  }

 private:
  std::function<int()> port_;
};

}  // namespace

// Members are made in the order the header declares them, whatever the order here, so a new member
// must be declared after those its constructor uses. A callback may still name a later member, as
// the controller's restart callback names `recovery`, provided it is not called before that member
// exists. `secrets` and `helper` are dereferenced and must not be null.
AppServices::AppServices(Options options, state::AppGlobalState& globalState)
    : global(globalState),
      providers(globalState),
      preferences(options.homeDir),
      credentials(preferences, *options.secrets),
      vault(credentials),
      controllerSecret(credentials),
      remoteConfig(preferences),
      panelClient(remoteConfig, credentials, [agent = options.userAgent] { return agent; }),
      panelSession(panelClient, credentials, preferences),
      panelLists(panelClient, panelSession),
      coreClient(coreOptions(options)),
      coreApi(coreClient),
      profileContent(options.homeDir + QStringLiteral("/profiles"), vault),
      officialRoute(remoteConfig, [version = options.appVersion] { return version; }),
      downloader(downloadOptions()),
      profileFiles(profileContent, profileDownload(), providers),
      controller(AppController::Parts{coreApi, global, providers, profileFiles, *options.helper,
                                      [this] { return recovery.restartCore(); },
                                      [home = options.homeDir] { core::copyGeoAssets(home); },
                                      options.homeDir, nullptr,
                                      [this] { return controllerSecret.value(); }}),
      recovery(CoreRecovery::Parts{coreClient, controller, global, providers}),
      syncHost(OfficialSyncHost::Parts{panelSession, remoteConfig, global, providers, controller,
                                       preferences}),
      subscriptionSync(syncOptions()),
      subscriptionLink(AccountSubscriptionLink::Parts{panelSession, subscriptionSync, downloader,
                                                      controller, providers}),
      accountRefresh(panelSession,
                     std::make_shared<std::function<QCoro::Task<>(const panel::UserSubscription&)>>(
                         [this](const panel::UserSubscription& subscription) {
                           return subscriptionLink.importAgain(subscription);
                         }),
                     [this] { panelLists.serverRates().invalidate(); }),
      connection(ConnectionSwitch::Parts{
          providers, [this] { return panelSession.state().subscription; },
          [this] { return subscriptionLink.refreshSubscription(); },
          [this] { return controller.pointGlobalAtCurrentLine(); },
          [this](bool running) { return controller.updateRunningState(running); },
          preferences.instance()}) {
  // Every HTTP client of the process follows the app's routing from here on: direct while the
  // connection is off, through the core's mixed port while it is on (panel hosts direct first).
  panel::AppRouting::instance().setInputs({
      [this] { return providers.runTime.value().has_value(); },
      [this] { return static_cast<int>(providers.patchDraylConfig.value().mixedPort); },
  });
  // The inputs are set before the factory is installed, so the routing has state to read from the
  // first query on.
  panel::installAppProxyFactory();
  // A proxy set on a manager takes precedence over the application-wide factory. `network` gets
  // neither a proxy nor a factory of its own and so keeps following the app's routing.
  directNetwork.setProxy(QNetworkProxy::NoProxy);
  // The manager takes ownership of the factory, so nothing else may delete it.
  mixedPortNetwork.setProxyFactory(new MixedPortProxy(
      [this] { return static_cast<int>(providers.patchDraylConfig.value().mixedPort); }));
}

AppServices::~AppServices() {
  // The inputs capture `this` and sit in a process-wide object. This body runs before the members
  // are destroyed, so the callbacks are dropped while what they read still exists.
  panel::AppRouting::instance().setInputs({});
}

// Static because it needs only the options: it runs before most members have been made.
core::CoreClient::Options AppServices::coreOptions(const Options& options) {
  core::CoreClient::Options core;
  core.coreExecutable = options.coreExecutable;
  core.helper = options.helperStarter;
  return core;
}

// The pointers lead to members declared ahead of `downloader`, which therefore exist before it and
// outlive it.
profiles::SubscriptionDownloader::Options AppServices::downloadOptions() {
  profiles::SubscriptionDownloader::Options download;
  download.content = &profileContent;
  download.check = profiles::coreConfigCheck(coreClient);
  download.network = &network;
  download.direct = &directNetwork;
  download.proxied = &mixedPortNetwork;
  download.route = &officialRoute;
  download.connectionOn = [this] { return providers.runTime.value().has_value(); };
  return download;
}

// Called once for the stored profile files and once for the sync. Each gets its own function
// object, but both end in the one `downloader`.
profiles::Redownload AppServices::profileDownload() {
  return std::make_shared<std::function<QCoro::Task<records::Profile>(records::Profile)>>(
      [this](records::Profile profile) {
        return downloader.updateProfileFromUrl(std::move(profile));
      });
}

profiles::SubscriptionSync::Options AppServices::syncOptions() {
  profiles::SubscriptionSync::Options sync;
  sync.host = &syncHost;
  sync.download = profileDownload();
  sync.clearFiles = std::make_shared<std::function<QCoro::Task<>(std::string)>>(
      [this](std::string id) { return profileContent.clear(std::move(id)); });
  sync.times = profiles::SubscriptionRefreshTimes(preferences.instance());
  sync.setToken = [this](const QString& token) { downloader.setToken(token); };
  // The link is made after the sync: it exists whenever an import can end.
  sync.setError = [this](const std::optional<QString>& text) {
    subscriptionLink.setSubscriptionError(text);
  };
  return sync;
}

QCoro::Task<> AppServices::start() {
  auto bootstrap = remoteConfig.current();
  // The session sits on the panel client, which takes this configuration, so the configuration is
  // awaited before the session is restored.
  co_await std::move(bootstrap);
  // The refresh schedule may have restored it already, once the window showed.
  if (panelSession.state().status == records::AuthStatus::unknown) panelSession.restore();
  // No result of restore() is awaited, so the wait for the core begins whatever the session's
  // outcome.
  auto connecting = coreClient.waitConnected();
  const bool connected = co_await std::move(connecting);
  if (!connected) co_return;  // the crash policy takes over when it connects later
  auto init = controller.initCore();
  co_await std::move(init);
}

}  // namespace nerovik::control
