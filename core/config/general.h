#pragma once
// The general settings of a configuration, the REST controller settings, and the live form of
// the general settings while a configuration is parsed.
#include <functional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "config/raw_config.h"
#include "config/tun_sniffer.h"
#include "tunnel/mode.h"

namespace tarsel::config {

struct TuicServer {
  bool Enable = false;
  std::string Listen;
  std::vector<std::string> Token;
  std::map<std::string, std::string> Users;
  std::string Certificate;
  std::string PrivateKey;
  std::string ClientAuthType;
  std::string ClientAuthCert;
  std::string EchKey;
  std::string CongestionController;
  int64_t MaxIdleTime = 0;
  int64_t AuthenticationTimeout = 0;
  std::vector<std::string> ALPN;
  int64_t MaxUdpRelayPacketSize = 0;
  int64_t MaxDatagramFrameSize = 0;
  int64_t CWND = 0;
  std::string BBRProfile;
};

struct Inbound {
  int64_t Port = 0;
  int64_t SocksPort = 0;
  int64_t RedirPort = 0;
  int64_t TProxyPort = 0;
  int64_t MixedPort = 0;
  config::Tun Tun;
  config::TuicServer TuicServer;
  std::string ShadowSocksConfig;
  std::string VmessConfig;
  std::vector<std::string> Authentication;
  std::vector<Prefix> SkipAuthPrefixes;
  std::vector<Prefix> LanAllowedIPs;
  std::vector<Prefix> LanDisAllowedIPs;
  bool AllowLan = false;
  std::string BindAddress;
  bool InboundTfo = false;
  bool InboundMPTCP = false;
};

struct GeoXUrl {
  std::string GeoIp;
  std::string Mmdb;
  std::string ASN;
  std::string GeoSite;
};

struct General : Inbound {
  TunnelMode Mode;
  bool UnifiedDelay = false;
  LogLevelSetting LogLevel;
  bool IPv6 = false;
  std::string Interface;
  int64_t RoutingMark = 0;
  config::GeoXUrl GeoXUrl;
  bool GeoAutoUpdate = false;
  int64_t GeoUpdateInterval = 0;
  bool GeodataMode = false;
  std::string GeodataLoader;
  std::string GeositeMatcher;
  bool TCPConcurrent = false;
  config::FindProcessMode FindProcessMode;
  bool Sniffing = false;
  std::string GlobalUA;
  bool ETagSupport = false;
  int64_t KeepAliveIdle = 0;
  int64_t KeepAliveInterval = 0;
  bool DisableKeepAlive = false;
};

struct Controller {
  std::string ExternalController;
  std::string ExternalControllerTLS;
  std::string ExternalControllerUnix;
  std::string ExternalControllerPipe;
  int64_t ExternalControllerRoutingMark = 0;
  std::string ExternalUI;
  std::string ExternalUIURL;
  std::string ExternalUIName;
  std::string ExternalDohServer;
  std::string Secret;
  std::vector<std::string> CorsAllowOrigins;
  bool CorsAllowPrivateNetwork = false;
};

struct AuthUser {
  std::string User;
  std::string Pass;
};

// Copies the general keys; refuses only numbers outside their range (ports, routing mark,
// keep-alive times), naming the key.
Result<General> ParseGeneral(const RawConfig& raw);
Result<Controller> ParseController(const RawConfig& raw);
std::vector<AuthUser> ParseAuthentication(const std::vector<std::string>& texts);
// Whether the machine is taken to have IPv6 (SKIP_SYSTEM_IPV6_CHECK, else a global unicast
// IPv6 address on an interface; an unreadable interface list counts as yes).
bool VerifyIP6();

// Where the general settings live while the engine runs: `Set` hands a General to the parts
// that use it (without logging) and `Get` reads them back. The default hands them to the
// tunnel, resolver, dialers, inbound sockets, keep-alive, delay tests and interface table,
// and keeps the settings whose owners are not part of the engine yet; the apply step may
// install its own pair.
struct LiveGeneral {
  std::function<General()> Get;
  std::function<void(const General&)> Set;
};
LiveGeneral& LiveGeneralSettings();

// Hands every general setting to the part of the engine that uses it (tunnel, resolver,
// dialers, inbound sockets, keep-alive, delay tests, interface table); with `log_changes`,
// logs "Use tcp concurrent" and "Use routing mark: %#x". Never fails.
void UpdateGeneral(const General& general, bool log_changes);
// The general settings in force, read back from the parts that use them.
General GetGeneral();
// Applies `general` without logging; the returned function restores the earlier settings.
std::function<void()> TemporaryUpdateGeneral(const General& general);

// How the general-settings update interprets the geodata loader and site matcher.
std::string GeodataLoaderName(std::string_view configured);
std::string GeositeMatcherName(std::string_view configured);

// The tunnel's forms of the configured modes, and back.
tunnel::TunnelMode ToTunnel(TunnelMode mode);
TunnelMode FromTunnel(tunnel::TunnelMode mode);
tunnel::FindProcessMode ToTunnel(FindProcessMode mode);
FindProcessMode FromTunnel(tunnel::FindProcessMode mode);

// Hands the engine-wide settings of `general` to their owners (the tunnel's modes, IPv6, TCP
// concurrency, inbound TFO and MPTCP, keep-alive, the unified delay, the default interface and
// routing mark), then drops the cached interfaces.
void ApplyEngineSettings(const General& general);

}  // namespace tarsel::config
