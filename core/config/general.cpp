#include "config/general.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "adapter/inbound/policy.h"
#include "adapter/unified_delay.h"
#include "component/dialer/options.h"
#include "component/iface/iface.h"
#include "component/keepalive/keepalive.h"
#include "component/listen/listen_config.h"
#include "component/resolver/resolver.h"
#include "config/range_check.h"
#include "constant/path.h"
#include "log/log.h"
#include "tunnel/tunnel.h"

namespace tarsel::config {

namespace {

// An "external-ui-name" must stay below the UI folder.
bool IsLocalName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view element = name.substr(start, end - start);
    if (element == "..") return false;
    std::string upper(element.substr(0, element.find('.')));
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::string_view reserved :
         {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
          "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"}) {
      if (upper == reserved) return false;
    }
    start = end + 1;
  }
  return true;
}

// The settings whose owners are not part of the engine yet (listener ports, the TUN and TUIC
// sections, the authentication user names, allow-lan and the bind address, geodata, the user
// agent, the ETag switch, the geodata auto-update): kept here from one update to the next
// report. Everything else is read back from the part that uses it.
std::mutex stored_mu;
General stored = [] {
  General g;
  g.BindAddress = "*";
  g.GeodataLoader = "memconservative";
  g.GeositeMatcher = "succinct";
  return g;
}();

std::vector<Prefix> FromInbound(const std::vector<adapter::inbound::Prefix>& prefixes) {
  std::vector<Prefix> out;
  out.reserve(prefixes.size());
  for (const auto& p : prefixes)
    out.push_back(Prefix{p.addr, p.bits});
  return out;
}

int64_t WholeSeconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

namespace {

// The configured modes beside the tunnel's; a value not listed is the default of both (rule,
// strict).
constexpr std::pair<TunnelModeValue, tunnel::TunnelMode> kTunnelModes[] = {
    {TunnelModeValue::Global, tunnel::Global}, {TunnelModeValue::Direct, tunnel::Direct}};
constexpr std::pair<FindProcessModeValue, tunnel::FindProcessMode> kFindProcessModes[] = {
    {FindProcessModeValue::Always, tunnel::FindProcessAlways},
    {FindProcessModeValue::Off, tunnel::FindProcessOff}};

template <class Table, class Value, class Engine>
Engine EngineForm(const Table& table, Value value, Engine fallback) {
  for (const auto& [configured, engine] : table) {
    if (configured == value) return engine;
  }
  return fallback;
}

template <class Configured, class Table, class Engine>
Configured ConfiguredForm(const Table& table, Engine engine) {
  Configured out;
  for (const auto& [configured, listed] : table) {
    if (listed == engine) out.value = configured;
  }
  return out;
}

}  // namespace

tunnel::TunnelMode ToTunnel(TunnelMode mode) {
  return EngineForm(kTunnelModes, mode.value, tunnel::Rule);
}

TunnelMode FromTunnel(tunnel::TunnelMode mode) {
  return ConfiguredForm<TunnelMode>(kTunnelModes, mode);
}

tunnel::FindProcessMode ToTunnel(FindProcessMode mode) {
  return EngineForm(kFindProcessModes, mode.value, tunnel::FindProcessStrict);
}

FindProcessMode FromTunnel(tunnel::FindProcessMode mode) {
  return ConfiguredForm<FindProcessMode>(kFindProcessModes, mode);
}

void ApplyEngineSettings(const General& general) {
  const auto engine_tunnel = tunnel::DefaultTunnel();
  engine_tunnel->SetMode(ToTunnel(general.Mode));
  engine_tunnel->SetFindProcessMode(ToTunnel(general.FindProcessMode));
  component::resolver::DisableIPv6.store(!general.IPv6);
  component::dialer::SetTcpConcurrent(general.TCPConcurrent);
  component::listen::SetTfo(general.InboundTfo);
  component::listen::SetMPTCP(general.InboundMPTCP);
  component::keepalive::SetKeepAliveIdle(std::chrono::seconds(general.KeepAliveIdle));
  component::keepalive::SetKeepAliveInterval(std::chrono::seconds(general.KeepAliveInterval));
  component::keepalive::SetDisableKeepAlive(general.DisableKeepAlive);
  adapter::UnifiedDelay().store(general.UnifiedDelay);
  component::dialer::SetDefaultInterfaceName(general.Interface);
  // The mark is range-checked as unsigned 32 bits; the socket option takes the same bits.
  component::dialer::SetDefaultRoutingMark(
      static_cast<int32_t>(static_cast<uint32_t>(general.RoutingMark)));
  component::iface::FlushCache();
}

std::string GeodataLoaderName(std::string_view configured) {
  return configured == "memc" ? "memconservative" : std::string(configured);
}

std::string GeositeMatcherName(std::string_view configured) {
  return configured == "mph" || configured == "hybrid" ? "mph" : "succinct";
}

namespace {

void SetLiveGeneral(const General& general) {
  ApplyEngineSettings(general);

  General kept = general;
  kept.GeodataLoader = GeodataLoaderName(general.GeodataLoader);
  kept.GeositeMatcher = GeositeMatcherName(general.GeositeMatcher);
  std::lock_guard lock(stored_mu);
  stored = std::move(kept);
}

General ReadLiveGeneral() {
  General g;
  {
    std::lock_guard lock(stored_mu);
    g = stored;
  }
  const auto engine_tunnel = tunnel::DefaultTunnel();
  g.Mode.value = static_cast<TunnelModeValue>(engine_tunnel->Mode().value());
  g.FindProcessMode = FromTunnel(engine_tunnel->GetFindProcessMode());
  g.Sniffing = engine_tunnel->IsSniffing();
  g.IPv6 = !component::resolver::DisableIPv6.load();
  g.TCPConcurrent = component::dialer::GetTcpConcurrent();
  g.InboundTfo = component::listen::Tfo();
  g.InboundMPTCP = component::listen::MPTCP();
  g.SkipAuthPrefixes = FromInbound(adapter::inbound::SkipAuthPrefixes());
  g.LanAllowedIPs = FromInbound(adapter::inbound::AllowedIPs());
  g.LanDisAllowedIPs = FromInbound(adapter::inbound::DisAllowedIPs());
  g.KeepAliveIdle = WholeSeconds(component::keepalive::KeepAliveIdle());
  g.KeepAliveInterval = WholeSeconds(component::keepalive::KeepAliveInterval());
  g.DisableKeepAlive = component::keepalive::DisableKeepAlive();
  g.UnifiedDelay = adapter::UnifiedDelay().load();
  g.Interface = component::dialer::DefaultInterfaceName();
  g.RoutingMark = static_cast<uint32_t>(component::dialer::DefaultRoutingMark());
  g.LogLevel.value = log::Level();
  return g;
}

}  // namespace

LiveGeneral& LiveGeneralSettings() {
  static LiveGeneral live{ReadLiveGeneral, SetLiveGeneral};
  return live;
}

void UpdateGeneral(const General& general, bool log_changes) {
  if (log_changes && general.TCPConcurrent) log::Infoln("Use tcp concurrent");
  if (log_changes && general.RoutingMark > 0) {
    log::Infoln("Use routing mark: %#x", general.RoutingMark);
  }
  LiveGeneralSettings().Set(general);
}

General GetGeneral() {
  return LiveGeneralSettings().Get();
}

std::function<void()> TemporaryUpdateGeneral(const General& general) {
  General before = GetGeneral();
  UpdateGeneral(general, false);
  return [before = std::move(before)] { UpdateGeneral(before, false); };
}

Result<General> ParseGeneral(const RawConfig& raw) {
  if (!raw.GlobalClientFingerprint.empty()) {
    log::Errorln(
        "The `global-client-fingerprint` configuration is removed, please set "
        "`client-fingerprint` directly on the proxy instead");
  }
  struct Bounded {
    std::string_view key;
    int64_t value;
    int64_t min;
    int64_t max;
  };
  const Bounded numbers[] = {{"port", raw.Port, 0, 65535},
                             {"socks-port", raw.SocksPort, 0, 65535},
                             {"redir-port", raw.RedirPort, 0, 65535},
                             {"tproxy-port", raw.TProxyPort, 0, 65535},
                             {"mixed-port", raw.MixedPort, 0, 65535},
                             {"routing-mark", raw.RoutingMark, 0, UINT32_MAX},
                             {"keep-alive-idle", raw.KeepAliveIdle, 0, INT32_MAX},
                             {"keep-alive-interval", raw.KeepAliveInterval, 0, INT32_MAX},
                             {"geo-update-interval", raw.GeoUpdateInterval, 0, INT32_MAX}};
  for (const Bounded& number : numbers) {
    if (Error err = CheckRange(number.key, number.value, number.min, number.max)) return err;
  }

  General g;
  g.Port = raw.Port;
  g.SocksPort = raw.SocksPort;
  g.RedirPort = raw.RedirPort;
  g.TProxyPort = raw.TProxyPort;
  g.MixedPort = raw.MixedPort;
  g.ShadowSocksConfig = raw.ShadowSocksConfig;
  g.VmessConfig = raw.VmessConfig;
  g.AllowLan = raw.AllowLan;
  g.SkipAuthPrefixes = raw.SkipAuthPrefixes.value_or(std::vector<Prefix>{});
  g.LanAllowedIPs = raw.LanAllowedIPs;
  g.LanDisAllowedIPs = raw.LanDisAllowedIPs.value_or(std::vector<Prefix>{});
  g.BindAddress = raw.BindAddress;
  g.InboundTfo = raw.InboundTfo;
  g.InboundMPTCP = raw.InboundMPTCP;
  g.UnifiedDelay = raw.UnifiedDelay;
  g.Mode = raw.Mode;
  g.LogLevel = raw.LogLevel;
  g.IPv6 = raw.IPv6;
  g.Interface = raw.Interface;
  g.RoutingMark = raw.RoutingMark;
  g.GeoXUrl = {raw.GeoXUrl.GeoIp, raw.GeoXUrl.Mmdb, raw.GeoXUrl.ASN, raw.GeoXUrl.GeoSite};
  g.GeoAutoUpdate = raw.GeoAutoUpdate;
  g.GeoUpdateInterval = raw.GeoUpdateInterval;
  g.GeodataMode = raw.GeodataMode;
  g.GeodataLoader = raw.GeodataLoader;
  g.GeositeMatcher = raw.GeositeMatcher;
  g.TCPConcurrent = raw.TCPConcurrent;
  g.FindProcessMode = raw.FindProcessMode;
  g.GlobalUA = raw.GlobalUA;
  g.ETagSupport = raw.ETagSupport;
  g.KeepAliveIdle = raw.KeepAliveIdle;
  g.KeepAliveInterval = raw.KeepAliveInterval;
  g.DisableKeepAlive = raw.DisableKeepAlive;
  return g;
}

Result<Controller> ParseController(const RawConfig& raw) {
  if (!raw.ExternalUI.empty()) {
    const constant::Path& path = constant::GetPath();
    if (!path.IsSafePath(raw.ExternalUI)) return path.ErrNotSafePath(raw.ExternalUI);
  }
  if (!raw.ExternalUIName.empty() && !IsLocalName(raw.ExternalUIName)) {
    return Errorf("external UI name is not local: %s", raw.ExternalUIName);
  }
  if (Error err = CheckRange("external-controller-routing-mark", raw.ExternalControllerRoutingMark,
                             0, UINT32_MAX)) {
    return err;
  }
  Controller c;
  c.ExternalController = raw.ExternalController;
  c.ExternalControllerTLS = raw.ExternalControllerTLS;
  c.ExternalControllerUnix = raw.ExternalControllerUnix;
  c.ExternalControllerPipe = raw.ExternalControllerPipe;
  c.ExternalControllerRoutingMark = raw.ExternalControllerRoutingMark;
  c.ExternalUI = raw.ExternalUI;
  c.ExternalUIURL = raw.ExternalUIURL;
  c.ExternalUIName = raw.ExternalUIName;
  c.ExternalDohServer = raw.ExternalDohServer;
  c.Secret = raw.Secret;
  c.CorsAllowOrigins = raw.ExternalControllerCors.AllowOrigins;
  c.CorsAllowPrivateNetwork = raw.ExternalControllerCors.AllowPrivateNetwork;
  return c;
}

std::vector<AuthUser> ParseAuthentication(const std::vector<std::string>& texts) {
  std::vector<AuthUser> users;
  for (const std::string& text : texts) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) continue;
    users.push_back({text.substr(0, colon), text.substr(colon + 1)});
  }
  return users;
}

bool VerifyIP6() {
  if (const char* skip = std::getenv("SKIP_SYSTEM_IPV6_CHECK")) {
    const std::string_view v = skip;
    if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") {
      return true;
    }
  }
  if (!Parsers().InterfaceAddresses) return true;
  auto addrs = Parsers().InterfaceAddresses();
  if (!addrs) return true;
  for (const std::string& text : *addrs) {
    auto prefix = Prefix::Parse(text);
    if (!prefix) continue;
    auto ip = prefix->address;
    if (!ip.is_v6() || ip.to_v6().is_v4_mapped()) continue;
    const auto v6 = ip.to_v6();
    // Global unicast: not unspecified, loopback, multicast or link-local.
    if (v6.is_unspecified() || v6.is_loopback() || v6.is_multicast() || v6.is_link_local()) {
      continue;
    }
    return true;
  }
  return false;
}

}  // namespace tarsel::config
