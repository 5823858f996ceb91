#pragma once

#include <qcoro/qcorotask.h>
#include <QNetworkAccessManager>
#include <QString>
#include <memory>

#include "app/control/account_subscription_link.h"
#include "app/control/app_controller.h"
#include "app/control/connection_switch.h"
#include "app/control/core_recovery.h"
#include "app/control/official_sync_host.h"
#include "app/control/panel_official_route.h"
#include "app/control/stored_profile_files.h"
#include "app/core/core_api.h"
#include "app/core/core_client.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_lists.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/remote_config_service.h"
#include "app/profiles/profile_content.h"
#include "app/profiles/subscription_download.h"
#include "app/profiles/subscription_sync.h"
#include "app/signin/account_refresh.h"
#include "app/state/app_global_state.h"
#include "app/state/app_providers.h"
#include "app/storage/controller_secret.h"
#include "app/storage/credential_store.h"
#include "app/storage/preferences_store.h"
#include "app/storage/profile_vault.h"

namespace nerovik::platform::secretstore {
class SecretStore;
}

namespace nerovik::control {

class HelperAuthorization;

// The app's long-lived objects below the screens, made in dependency order and wired: the
// stores, the bootstrap configuration, the panel session and its lists, the core link with its
// crash policy, the profile files and downloads, the controller, the official subscription
// that follows the signed-in account and the connect switch. They also route the process's HTTP
// clients (appProxyFor) from the app-wide state while they live. The app-wide state must hold
// its records already.
class AppServices {
 public:
  struct Options {
    QString homeDir;
    // Empty: "NerovikCore" beside the running program.
    QString coreExecutable;
    QString appVersion;
    QString userAgent;
    platform::secretstore::SecretStore* secrets = nullptr;
    HelperAuthorization* helper = nullptr;
    // The helper service the core link starts the core through; none: always as a child.
    core::HelperStarter* helperStarter = nullptr;
  };

  AppServices(Options options, state::AppGlobalState& global);
  ~AppServices();
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  // The bootstrap configuration, the restored panel session, then the core initialised with
  // the current profile once it has connected.
  QCoro::Task<> start();

  state::AppGlobalState& global;
  state::AppProviders providers;
  storage::PreferencesStore preferences;
  storage::CredentialStore credentials;
  storage::ProfileVault vault;
  storage::ControllerSecret controllerSecret;
  panel::RemoteConfigService remoteConfig;
  panel::PanelClient panelClient;
  panel::PanelNotifier panelSession;
  panel::PanelLists panelLists;
  core::CoreClient coreClient;
  core::CoreApi coreApi;
  // Downloads of profiles with their own address (routed by appProxyFor), and the official
  // route's two clients: always direct, and through the core's mixed port of the settings.
  QNetworkAccessManager network;
  QNetworkAccessManager directNetwork;
  QNetworkAccessManager mixedPortNetwork;
  profiles::ProfileContent profileContent;
  PanelOfficialRoute officialRoute;
  profiles::SubscriptionDownloader downloader;
  StoredProfileFiles profileFiles;
  AppController controller;
  CoreRecovery recovery;
  OfficialSyncHost syncHost;
  profiles::SubscriptionSync subscriptionSync;
  AccountSubscriptionLink subscriptionLink;
  // The one "refresh my account" chain: the panel data, then the official profile imported
  // anew (forced) and the lines' rates read again.
  signin::AccountRefresh accountRefresh;
  // AppController.toggleConnection: the connect button, the tray and a line chosen while off.
  ConnectionSwitch connection;

 private:
  static core::CoreClient::Options coreOptions(const Options& options);
  profiles::SubscriptionDownloader::Options downloadOptions();
  // A profile's subscription downloaded and its file written, for the sealed files and the sync.
  profiles::Redownload profileDownload();
  profiles::SubscriptionSync::Options syncOptions();
};

}  // namespace nerovik::control
