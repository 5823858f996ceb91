/*
 * Pushes the general settings out to the engine parts that act on them, and builds the same
 * structure back by asking those parts for their present values. A mutex-guarded copy of the
 * settings last handed out supplies the fields that have no live source here; GetGeneral starts
 * from that copy and overwrites the rest. InstallLiveGeneral registers both directions with the
 * configuration code, with change logging turned off.
 */
#include "hub/executor/general.h"

#include <chrono>
#include <mutex>

#include "adapter/unified_delay.h"
#include "component/dialer/options.h"
#include "component/geodata/geodata.h"
#include "component/http/settings.h"
#include "component/iface/iface.h"
#include "component/keepalive/keepalive.h"
#include "component/listen/listen_config.h"
#include "component/resolver/resolver.h"
#include "component/updater/fetch/geo_settings.h"
#include "hub/executor/listener_steps.h"
#include "listener/auth/authenticator.h"
#include "log/log.h"
#include "tunnel/tunnel.h"

namespace tarsel::hub::executor {

namespace {

// Settings whose owners are not part of this build yet (geodata) and the
// inbound sections, kept so that GetGeneral reports what was last handed out.
std::mutex stored_mu;
config::General stored;

}  // namespace

void updateGeneral(const config::General& general, bool log_changes) {
  config::ApplyEngineSettings(general);
  if (log_changes && general.TCPConcurrent) log::Infoln("Use tcp concurrent");
  if (log_changes && general.RoutingMark > 0) {
    log::Infoln("Use routing mark: %#x", general.RoutingMark);
  }
  // An empty user agent leaves the one set earlier in place; it does not clear it.
  if (!general.GlobalUA.empty()) component::http::SetUA(general.GlobalUA);
  component::http::SetETag(general.ETagSupport);
  component::geodata::SetGeodataMode(general.GeodataMode);
  component::geodata::SetLoader(general.GeodataLoader);
  component::geodata::SetSiteMatcher(general.GeositeMatcher);
  component::updater::SetGeoXUrls(
      {general.GeoXUrl.GeoIp, general.GeoXUrl.Mmdb, general.GeoXUrl.ASN, general.GeoXUrl.GeoSite});

  std::lock_guard lock(stored_mu);
  // Replaces the whole copy, so a TUN section recorded earlier by StoreTun gives way to the one in
  // `general`.
  stored = general;
  // The setters above got the configured text; the copy keeps the names these functions return for
  // it, and those are what GetGeneral reports.
  stored.GeodataLoader = config::GeodataLoaderName(general.GeodataLoader);
  stored.GeositeMatcher = config::GeositeMatcherName(general.GeositeMatcher);
}

void StoreTun(const config::Tun& tun) {
  std::lock_guard lock(stored_mu);
  stored.Tun = tun;
}

config::General GetGeneral() {
  config::General g;
  {
    // The lock covers the copy alone and is released before the listener manager, the tunnel and
    // the other owners are asked, so stored_mu is not held across calls into them.
    std::lock_guard lock(stored_mu);
    g = stored;
  }
  // Ports of the listeners that run; 0 for those that do not, whatever was configured.
  const listener::Ports ports = Listeners().GetPorts();
  g.Port = ports.Port;
  g.SocksPort = ports.SocksPort;
  g.RedirPort = ports.RedirPort;
  g.TProxyPort = ports.TProxyPort;
  g.MixedPort = ports.MixedPort;
  g.TuicServer = FromListenerTuic(Listeners().RunningTuicSettings());
  // The user names of the local listeners' current authenticator; their passwords stay there.
  g.Authentication.clear();
  // With no authenticator installed the list stays empty, because the configured users that came
  // with the copy were cleared first.
  if (const auto users = listener::auth::DefaultAuthStore()->Authenticator())
    g.Authentication = users->Users();
  g.AllowLan = Listeners().AllowLan();
  g.BindAddress = Listeners().BindAddress();
  const auto tunnel = tunnel::DefaultTunnel();
  g.Mode = FromTunnel(tunnel->Mode());
  g.FindProcessMode = FromTunnel(tunnel->GetFindProcessMode());
  g.Sniffing = tunnel->IsSniffing();
  g.LogLevel.value = log::Level();
  // The resolver keeps the opposite flag, hence the negation.
  g.IPv6 = !component::resolver::DisableIPv6.load();
  g.TCPConcurrent = component::dialer::GetTcpConcurrent();
  g.InboundTfo = component::listen::Tfo();
  g.InboundMPTCP = component::listen::MPTCP();
  // The cast drops fractions of a second: 1500 ms is reported as 1.
  g.KeepAliveIdle =
      std::chrono::duration_cast<std::chrono::seconds>(component::keepalive::KeepAliveIdle())
          .count();
  g.KeepAliveInterval =
      std::chrono::duration_cast<std::chrono::seconds>(component::keepalive::KeepAliveInterval())
          .count();
  g.DisableKeepAlive = component::keepalive::DisableKeepAlive();
  g.UnifiedDelay = adapter::UnifiedDelay().load();
  g.Interface = component::dialer::DefaultInterfaceName();
  g.RoutingMark = component::dialer::DefaultRoutingMark();
  g.GeoAutoUpdate = component::updater::GeoAutoUpdate();
  g.GeoUpdateInterval = component::updater::GeoUpdateInterval();
  return g;
}

void InstallLiveGeneral() {
  config::LiveGeneralSettings() = config::LiveGeneral{
      [] { return GetGeneral(); }, [](const config::General& g) { updateGeneral(g, false); }};
}

}  // namespace tarsel::hub::executor
