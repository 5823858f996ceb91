/*
 * Defines the settings and payload records as plain structs whose member initialisers are the
 * defaults. Each record has a Fields overload that lists its members with their JSON names, and
 * nested records are described by their own overloads. ProxyGroupType converts itself instead,
 * because it is written as a single text. DraylConfig gathers the full settings, and
 * UpdateParams::From picks out of it the part that can be sent as an update.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/records/enums.h"
#include "app/records/record.h"
#include "app/records/settings_parts.h"

// The user's core settings (DraylConfig and its parts), written over the subscription's
// configuration with the core's own hyphenated keys, and the payloads of the bridge requests that
// carry settings.
namespace nerovik::records {

// Holds what the user saved. An update sends the result of ForRouteMode, so autoRoute and
// routeAddress as stored here do not reach the core that way.
struct Tun {
  static constexpr const char* kName = "Tun";
  bool enable = false;
  std::string device = "Nerovik";
  bool autoRoute = false;
  TunStack stack = TunStack::mixed;
  std::vector<std::string> dnsHijack = {"any:53"};
  std::vector<std::string> routeAddress;

  // The TUN settings the core receives: auto-route on and no route addresses, whatever the
  // route mode.
  Tun ForRouteMode(RouteMode mode) const;
};
// The pointer only selects the overload by type and is never read. A member left out of this list
// is not among the fields described for the record, so a new member needs an entry here. Where two
// names are given, the second is the core's spelling; with one name, both are the same.
inline auto Fields(const Tun*) {
  return std::make_tuple(MakeField("enable", &Tun::enable), MakeField("device", &Tun::device),
                         MakeField("autoRoute", "auto-route", &Tun::autoRoute),
                         MakeField("stack", &Tun::stack),
                         MakeField("dnsHijack", "dns-hijack", &Tun::dnsHijack),
                         MakeField("routeAddress", "route-address", &Tun::routeAddress));
}

struct FallbackFilter {
  static constexpr const char* kName = "FallbackFilter";
  bool geoip = true;
  std::string geoipCode = "CN";
  std::vector<std::string> geosite = {"gfw"};
  std::vector<std::string> ipcidr = {"240.0.0.0/4"};
  std::vector<std::string> domain = {"+.google.com", "+.facebook.com", "+.youtube.com"};
};
inline auto Fields(const FallbackFilter*) {
  return std::make_tuple(MakeField("geoip", &FallbackFilter::geoip),
                         MakeField("geoipCode", "geoip-code", &FallbackFilter::geoipCode),
                         MakeField("geosite", &FallbackFilter::geosite),
                         MakeField("ipcidr", &FallbackFilter::ipcidr),
                         MakeField("domain", &FallbackFilter::domain));
}

// The defaults form a complete resolver setup, so a configuration without DNS settings of its own
// still has servers to ask.
struct Dns {
  static constexpr const char* kName = "Dns";
  bool enable = true;
  std::string listen = "0.0.0.0:1053";
  bool preferH3 = false;
  bool useHosts = true;
  bool useSystemHosts = true;
  bool respectRules = false;
  bool ipv6 = false;
  // Given as a bare address, unlike the https servers below, whose host names have to be resolved
  // before they can be asked.
  std::vector<std::string> defaultNameserver = {"223.5.5.5"};
  DnsMode enhancedMode = DnsMode::fakeIp;
  std::string fakeIpRange = "198.18.0.1/16";
  std::vector<std::string> fakeIpFilter = {"*.lan", "localhost.ptlogin2.qq.com"};
  // Maps a name pattern to the server for it. The defaults show three key forms: a full name, a
  // "+." suffix and a "geosite:" category.
  TextMap nameserverPolicy = {{"www.baidu.com", "223.5.5.5"},
                              {"+.corp.example.com", "10.0.0.1"},
                              {"geosite:cn", "https://doh.pub/dns-query"}};
  std::vector<std::string> nameserver = {"https://doh.pub/dns-query",
                                         "https://dns.alidns.com/dns-query"};
  std::vector<std::string> fallback = {"tls://8.8.4.4", "tls://1.1.1.1"};
  std::vector<std::string> proxyServerNameserver = {"https://doh.pub/dns-query"};
  FallbackFilter fallbackFilter;
};
// Most names here are hyphenated, so most entries carry both spellings. A wrong second name still
// compiles, but the setting would go under a key the core does not know.
inline auto Fields(const Dns*) {
  return std::make_tuple(
      MakeField("enable", &Dns::enable), MakeField("listen", &Dns::listen),
      MakeField("preferH3", "prefer-h3", &Dns::preferH3),
      MakeField("useHosts", "use-hosts", &Dns::useHosts),
      MakeField("useSystemHosts", "use-system-hosts", &Dns::useSystemHosts),
      MakeField("respectRules", "respect-rules", &Dns::respectRules), MakeField("ipv6", &Dns::ipv6),
      MakeField("defaultNameserver", "default-nameserver", &Dns::defaultNameserver),
      MakeField("enhancedMode", "enhanced-mode", &Dns::enhancedMode),
      MakeField("fakeIpRange", "fake-ip-range", &Dns::fakeIpRange),
      MakeField("fakeIpFilter", "fake-ip-filter", &Dns::fakeIpFilter),
      MakeField("nameserverPolicy", "nameserver-policy", &Dns::nameserverPolicy),
      MakeField("nameserver", &Dns::nameserver), MakeField("fallback", &Dns::fallback),
      MakeField("proxyServerNameserver", "proxy-server-nameserver", &Dns::proxyServerNameserver),
      MakeField("fallbackFilter", "fallback-filter", &Dns::fallbackFilter));
}

// All four defaults point to a "latest" release rather than a numbered one, so the data behind
// them can change while these addresses stay the same.
struct GeoXUrl {
  static constexpr const char* kName = "GeoXUrl";
  std::string mmdb = "https://github.com/Nerovik/rules-dat/releases/download/latest/geoip.oskeldb";
  std::string asn =
      "https://github.com/Nerovik/rules-dat/releases/download/latest/GeoLite2-ASN.mmdb";
  std::string geoip = "https://github.com/Nerovik/rules-dat/releases/download/latest/geoip.dat";
  std::string geosite = "https://github.com/Nerovik/rules-dat/releases/download/latest/geosite.dat";
};
inline auto Fields(const GeoXUrl*) {
  return std::make_tuple(MakeField("mmdb", &GeoXUrl::mmdb), MakeField("asn", &GeoXUrl::asn),
                         MakeField("geoip", &GeoXUrl::geoip),
                         MakeField("geosite", &GeoXUrl::geosite));
}

// The group type as the core's configuration writes it ("select", "url-test", ...), unlike the
// capitalised texts of what the core reports.
struct ProxyGroupType {
  GroupType value = GroupType::Selector;

  // Reading is strict and fails on an unknown text, while writing falls back to "select". A known
  // type survives the round trip: "url-test" becomes URLTest and is written as "url-test" again.
  static ProxyGroupType fromJson(const Json& value);
  Json toJson() const;
  // Gives the enum's own text form, not the spelling used in the configuration, so it must not be
  // used to write configuration.
  std::string ToText() const { return EnumTextForm(value); }
  bool operator==(const ProxyGroupType&) const = default;
};

// Only the name and the type must be present. The optional members keep "not given" apart from a
// given value such as false, 0 or an empty text.
struct ProxyGroup {
  static constexpr const char* kName = "ProxyGroup";
  std::string name;
  ProxyGroupType type;
  // An absent list and an empty list are different states here, and the same holds for `use`.
  std::optional<std::vector<std::string>> proxies;
  std::optional<std::vector<std::string>> use;
  std::optional<std::int64_t> interval;
  std::optional<bool> lazy;
  std::optional<std::string> url;
  std::optional<std::int64_t> timeout;
  std::optional<std::int64_t> maxFailedTimes;
  std::optional<std::string> filter;
  std::optional<std::string> excludeFilter;
  std::optional<std::string> excludeType;
  // Not wrapped in an optional: a default-constructed Json is null, and that already stands for no
  // value.
  Json expectedStatus;  // any JSON value, kept as given
  std::optional<bool> hidden;
  std::optional<std::string> icon;
};
// Read::required marks the two entries without which a group cannot be read; the type is then
// checked further by ProxyGroupType::fromJson.
inline auto Fields(const ProxyGroup*) {
  return std::make_tuple(
      MakeField("name", &ProxyGroup::name, Read::required),
      MakeField("type", &ProxyGroup::type, Read::required),
      MakeField("proxies", &ProxyGroup::proxies), MakeField("use", &ProxyGroup::use),
      MakeField("interval", &ProxyGroup::interval), MakeField("lazy", &ProxyGroup::lazy),
      MakeField("url", &ProxyGroup::url), MakeField("timeout", &ProxyGroup::timeout),
      MakeField("maxFailedTimes", "max-failed-times", &ProxyGroup::maxFailedTimes),
      MakeField("filter", &ProxyGroup::filter),
      MakeField("excludeFilter", "exclude-filter", &ProxyGroup::excludeFilter),
      MakeField("excludeType", "exclude-type", &ProxyGroup::excludeType),
      MakeField("expectedStatus", "expected-status", &ProxyGroup::expectedStatus),
      MakeField("hidden", &ProxyGroup::hidden), MakeField("icon", &ProxyGroup::icon));
}

// The defaults apply to a user who has changed nothing. Several differ from those in UpdateParams,
// so neither set can stand in for the other.
struct DraylConfig {
  static constexpr const char* kName = "DraylConfig";
  std::int64_t mixedPort = 7890;
  std::int64_t socksPort = 0;
  std::int64_t port = 0;
  std::int64_t redirPort = 0;
  std::int64_t tproxyPort = 0;
  Mode mode = Mode::rule;
  bool allowLan = false;
  LogLevel logLevel = LogLevel::error;
  bool ipv6 = false;
  // Read by the ReadValue overload declared below, which takes any text, so an unknown word in
  // stored settings does not fail the read.
  FindProcessMode findProcessMode = FindProcessMode::off;
  std::int64_t keepAliveInterval = 30;
  bool unifiedDelay = true;
  bool tcpConcurrent = true;
  Tun tun;
  Dns dns;
  GeoXUrl geoXUrl;
  GeodataLoader geodataLoader = GeodataLoader::memconservative;
  std::vector<ProxyGroup> proxyGroups;
  std::vector<std::string> rule;
  // Stays empty unless the user sets one, so an unset user agent differs from an empty text.
  std::optional<std::string> globalUa;
  ExternalControllerStatus externalController = ExternalControllerStatus::close;
  TextMap hosts;
};
// Read::lenient is given to tun, dns and geoXUrl, the nested records in which every field has a
// default. The proxyGroups entry has no such mark, and its elements have required fields.
inline auto Fields(const DraylConfig*) {
  return std::make_tuple(
      MakeField("mixedPort", "mixed-port", &DraylConfig::mixedPort),
      MakeField("socksPort", "socks-port", &DraylConfig::socksPort),
      MakeField("port", &DraylConfig::port),
      MakeField("redirPort", "redir-port", &DraylConfig::redirPort),
      MakeField("tproxyPort", "tproxy-port", &DraylConfig::tproxyPort),
      MakeField("mode", &DraylConfig::mode),
      MakeField("allowLan", "allow-lan", &DraylConfig::allowLan),
      MakeField("logLevel", "log-level", &DraylConfig::logLevel),
      MakeField("ipv6", &DraylConfig::ipv6),
      MakeField("findProcessMode", "find-process-mode", &DraylConfig::findProcessMode),
      MakeField("keepAliveInterval", "keep-alive-interval", &DraylConfig::keepAliveInterval),
      MakeField("unifiedDelay", "unified-delay", &DraylConfig::unifiedDelay),
      MakeField("tcpConcurrent", "tcp-concurrent", &DraylConfig::tcpConcurrent),
      MakeField("tun", &DraylConfig::tun, Read::lenient),
      MakeField("dns", &DraylConfig::dns, Read::lenient),
      MakeField("geoXUrl", "geox-url", &DraylConfig::geoXUrl, Read::lenient),
      MakeField("geodataLoader", "geodata-loader", &DraylConfig::geodataLoader),
      MakeField("proxyGroups", "proxy-groups", &DraylConfig::proxyGroups),
      MakeField("rule", &DraylConfig::rule),
      MakeField("globalUa", "global-ua", &DraylConfig::globalUa),
      MakeField("externalController", "external-controller", &DraylConfig::externalController),
      MakeField("hosts", &DraylConfig::hosts));
}

// Any "find-process-mode" text other than "off" means "always".
void ReadValue(const Json& value, FindProcessMode& out);

// ---- Bridge payloads (written only) ----

struct InitParams {
  static constexpr const char* kName = "InitParams";
  std::string homeDir;
  std::int64_t version = 0;  // the operating system's major version
};
inline auto Fields(const InitParams*) {
  return std::make_tuple(MakeField("homeDir", "home-dir", &InitParams::homeDir),
                         MakeField("version", &InitParams::version));
}

struct SetupParams {
  static constexpr const char* kName = "SetupParams";
  // Starts as an empty object because a default Json would be null, so an unfilled request still
  // carries {} here.
  Json config = Json::object();
  // Pairs a group's name with the line chosen in it, so the selection travels together with the
  // configuration.
  TextMap selectedMap;
  std::string testUrl;
};
inline auto Fields(const SetupParams*) {
  return std::make_tuple(MakeField("config", &SetupParams::config),
                         MakeField("selectedMap", "selected-map", &SetupParams::selectedMap),
                         MakeField("testUrl", "test-url", &SetupParams::testUrl));
}

// The settings that can be sent on their own, without the whole configuration. The initialisers
// are placeholders rather than the user's defaults: mixedPort is 0 here but 7890 in DraylConfig,
// and unifiedDelay is false here but true there. Build it with From, which assigns every member.
struct UpdateParams {
  static constexpr const char* kName = "UpdateParams";
  Tun tun;
  std::int64_t mixedPort = 0;
  bool allowLan = false;
  FindProcessMode findProcessMode = FindProcessMode::off;
  Mode mode = Mode::rule;
  LogLevel logLevel = LogLevel::error;
  bool ipv6 = false;
  bool tcpConcurrent = false;
  ExternalControllerStatus externalController = ExternalControllerStatus::close;
  bool unifiedDelay = false;

  // What `updateConfig` sends for the settings `config` under `routeMode`.
  static UpdateParams From(const DraylConfig& config, RouteMode routeMode);
};
// Another setting for the update needs three edits that belong together: the member, its
// assignment in From and its entry here. If From is missed, the placeholder is sent instead of the
// user's value.
inline auto Fields(const UpdateParams*) {
  return std::make_tuple(
      MakeField("tun", &UpdateParams::tun),
      MakeField("mixedPort", "mixed-port", &UpdateParams::mixedPort),
      MakeField("allowLan", "allow-lan", &UpdateParams::allowLan),
      MakeField("findProcessMode", "find-process-mode", &UpdateParams::findProcessMode),
      MakeField("mode", &UpdateParams::mode),
      MakeField("logLevel", "log-level", &UpdateParams::logLevel),
      MakeField("ipv6", &UpdateParams::ipv6),
      MakeField("tcpConcurrent", "tcp-concurrent", &UpdateParams::tcpConcurrent),
      MakeField("externalController", "external-controller", &UpdateParams::externalController),
      MakeField("unifiedDelay", "unified-delay", &UpdateParams::unifiedDelay));
}

// Carries application-side state next to the core settings; none of these values is part of
// DraylConfig.
struct CoreState {
  static constexpr const char* kName = "CoreState";
  VpnProps vpnProps;
  bool onlyStatisticsProxy = false;
  std::string currentProfileName;
  std::vector<std::string> bypassDomain;
};
inline auto Fields(const CoreState*) {
  return std::make_tuple(
      MakeField("vpnProps", "vpn-props", &CoreState::vpnProps),
      MakeField("onlyStatisticsProxy", "only-statistics-proxy", &CoreState::onlyStatisticsProxy),
      MakeField("currentProfileName", "current-profile-name", &CoreState::currentProfileName),
      MakeField("bypassDomain", "bypass-domain", &CoreState::bypassDomain));
}

// Names one choice: the group and the line to use in it. Both start empty, so the sender has to
// fill in both.
struct ChangeProxyParams {
  static constexpr const char* kName = "ChangeProxyParams";
  std::string groupName;
  std::string proxyName;
};
inline auto Fields(const ChangeProxyParams*) {
  return std::make_tuple(MakeField("groupName", "group-name", &ChangeProxyParams::groupName),
                         MakeField("proxyName", "proxy-name", &ChangeProxyParams::proxyName));
}

// The `asyncTestDelay` request body: {"proxy-name", "timeout": 5000, "test-url"}.
Json DelayTestRequest(const std::string& proxyName, const std::string& testUrl);

// SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal characters.
std::string Sha256Hex(const std::string& text);

}  // namespace nerovik::records
