#include "hub/executor/executor.h"

#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/strfmt/sprintf.h"
#include "component/ca/cert_pool.h"
#include "component/dialer/dialer.h"
#include "component/http/dial.h"
#include "component/profile/cachefile/cache_file.h"
#include "component/profile/profile.h"
#include "component/resolver/resolver.h"
#include "component/updater/fetch/geo_settings.h"
#include "component/updater/ui_updater.h"
#include "hub/executor/dns_update.h"
#include "hub/executor/general.h"
#include "hub/executor/listener_steps.h"
#include "hub/executor/ntp_step.h"
#include "hub/executor/provider_loader.h"
#include "hub/executor/selectable.h"
#include "hub/executor/sniffer_step.h"
#include "listener/auth/authenticator.h"
#include "listener/inner/inner.h"
#include "log/log.h"
#include "tunnel/tunnel.h"

namespace tarsel::hub::executor {

namespace {

void updateCertificates(const config::TLS& tls) {
  component::ca::ResetCertificate();
  for (const std::string& certificate : tls.CustomTrustCert) {
    if (Error err = component::ca::AddCertificate(certificate)) {
      log::Warnln("%s\nadd error: %s", certificate, err);
    }
  }
}

void updateExperimental(const config::Experimental& experimental) {
  if (experimental.QUICGoDisableGSO) ::setenv("QUIC_GO_DISABLE_GSO", "true", 1);
  if (experimental.QUICGoDisableECN) ::setenv("QUIC_GO_DISABLE_ECN", "true", 1);
  component::resolver::SetIP4PEnable(experimental.IP4PEnable);
}

void updateUsers(const std::vector<config::AuthUser>& users) {
  auto store = listener::auth::DefaultAuthStore();
  if (users.empty()) {
    store->SetAuthenticator(nullptr);
    return;
  }
  std::vector<listener::auth::AuthUser> list;
  list.reserve(users.size());
  for (const config::AuthUser& user : users)
    list.push_back({user.User, user.Pass});
  store->SetAuthenticator(listener::auth::NewAuthenticator(list));
  log::Infoln("Authentication of local server updated");
}

void updateSniffer(const config::SnifferConfig& section) {
  auto [dispatcher, err] = NewSnifferDispatcher(section);
  if (err) log::Warnln("initial sniffer failed, err:%v", err);
  tunnel::DefaultTunnel()->UpdateSniffer(dispatcher);
  if (section.Enable) {
    log::Infoln("Sniffer is loaded and working");
  } else {
    log::Infoln("Sniffer is closed");
  }
}

void updateHosts(const std::shared_ptr<config::HostTrie>& hosts) {
  component::resolver::DefaultHosts.store(std::make_shared<const component::resolver::Hosts>(
      std::shared_ptr<const config::HostTrie>(hosts)));
}

// Downloads enter the tunnel like a client's connections. One the tunnel cannot take goes out
// directly, unless it names a proxy: that hand-off must not turn into a direct connection.
common::net::conn::Task<Result<common::net::conn::ConnPtr>> dialDownload(
    context::cancel::ContextPtr ctx, std::string address, std::string special_proxy) {
  auto entering = listener::inner::HandleTcp(listener::inner::GetTunnel(), address, special_proxy);
  Result<common::net::conn::ConnPtr> conn = co_await std::move(entering);
  if (conn.ok()) co_return conn;
  if (!special_proxy.empty()) co_return conn.error();
  auto dialing = component::dialer::DialContext(ctx, "tcp", address);
  Result<common::net::conn::ConnPtr> direct = co_await std::move(dialing);
  co_return direct;
}

// The engine's own connections (provider downloads, server fallbacks) enter the tunnel here.
void installInnerListener() {
  listener::inner::New(tunnel::DefaultTunnel());
  component::http::SetDial(dialDownload);
}

void updateProfile(const config::Config& cfg) {
  component::profile::StoreSelected.store(cfg.Profile.StoreSelected);
  if (cfg.Profile.StoreSelected) patchSelectGroup(cfg.Proxies);
}

// Hands the memory that is no longer used back to the system.
void FreeOSMemory() {
  ::malloc_trim(0);
}

// Stores the geodata settings and makes the UI updater of this configuration, whose automatic
// download the apply waits for.
void updateUpdater(const config::Config& cfg) {
  component::updater::SetGeoAutoUpdate(cfg.General.GeoAutoUpdate);
  component::updater::SetGeoUpdateInterval(cfg.General.GeoUpdateInterval);
  auto ui = std::make_shared<component::updater::UIUpdater>(
      cfg.Controller.ExternalUI, cfg.Controller.ExternalUIURL, cfg.Controller.ExternalUIName);
  component::updater::SetCurrentUIUpdater(ui);
  ui->AutoDownloadUI();
}

}  // namespace

std::mutex& ApplyLock() {
  static std::mutex lock;
  return lock;
}

Error ApplyConfig(const config::Config& cfg, bool force) {
  std::lock_guard guard(ApplyLock());
  const auto tunnel = tunnel::DefaultTunnel();

  log::SetLevel(cfg.General.LogLevel.value);
  tunnel->OnSuspend();
  updateCertificates(cfg.TLS);
  updateExperimental(cfg.Experimental);
  updateUsers(cfg.Users);
  tunnel->UpdateProxies(cfg.Proxies, cfg.Providers);
  tunnel->UpdateRules(cfg.Rules, cfg.SubRules, cfg.RuleProviders);
  updateSniffer(cfg.Sniffer);
  updateHosts(cfg.Hosts);
  updateGeneral(cfg.General, true);
  updateDNS(cfg.DNS, cfg.General.IPv6);
  updateNTP(cfg.NTP);

  std::vector<Error> failures;
  if (Error err = ReCreateListeners(cfg.General, cfg.Listeners, force)) failures.push_back(err);
  if (Error err = ReCreateTun(cfg.General.Tun)) failures.push_back(err);
  PatchTunnels(cfg.Tunnels);

  tunnel->OnInnerLoading();
  installInnerListener();
  loadProvider(cfg.Providers);
  updateProfile(cfg);
  loadProvider(cfg.RuleProviders);
  FreeOSMemory();
  tunnel->OnRunning();
  updateUpdater(cfg);
  component::resolver::ResetConnection();
  return Join(failures);
}

Result<std::string> readConfig(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    return Error::New(Sprintf("open %s: no such file or directory", path));
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return Error::New(Sprintf("open %s: permission denied", path));
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (file.bad()) return Error::New(Sprintf("read %s: input/output error", path));
  std::string text = bytes.str();
  if (text.empty()) return Error::New(Sprintf("configuration file %s is empty", path));
  return text;
}

Result<std::unique_ptr<config::Config>> ParseWithPath(const std::string& path) {
  Result<std::string> text = readConfig(path);
  if (!text) return text.error();
  return config::Parse(*text);
}

void Shutdown() {
  CleanupTun();
  component::resolver::StoreFakePoolState();
  log::Warnln("Tarsel shutting down");
}

void patchSelectGroup(const config::ProxyMap& proxies) {
  auto saved = component::profile::cachefile::Cache()->SelectedMap();
  if (!saved) return;
  for (const auto& [name, proxy] : proxies) {
    auto it = saved->find(name);
    if (it == saved->end() || proxy == nullptr) continue;
    ForceSet(*proxy, it->second);
  }
}

}  // namespace tarsel::hub::executor
