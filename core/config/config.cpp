/*
 * Builds a Config from a raw record by running the section parsers in dependency order: general
 * settings first, then proxies, rule providers, sub-rules, rules, DNS and TUN, with later steps
 * reading what earlier ones stored. The first error ends the parse and the half-built Config is
 * dropped. The general settings take effect process-wide while the parse runs and are undone on
 * return, which is why parses must not overlap.
 */
#include "config/config.h"

#include <chrono>

#include "log/log.h"

namespace tarsel::config {

namespace {

using common::structure::Value;

// Restores the general settings in force before the parse, on every way out.
class RestoreGeneral {
 public:
  explicit RestoreGeneral(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~RestoreGeneral() { undo_(); }
  // A copy would run the undo a second time, so copying is ruled out.
  RestoreGeneral(const RestoreGeneral&) = delete;
  RestoreGeneral& operator=(const RestoreGeneral&) = delete;

 private:
  std::function<void()> undo_;
};

}  // namespace

std::mutex& ParseLock() {
  // Constructed on first use, so the lock is usable even from another file's static initializer.
  static std::mutex lock;
  return lock;
}

void InstallNameServerHook() {
  dns::ParseNameServer = [](const std::vector<std::string>& servers) {
    return ParseNameServer(servers, false, false);
  };
}

namespace {
// The hook is in place before any outbound is parsed.
[[maybe_unused]] const bool hook_installed = (InstallNameServerHook(), true);
}  // namespace

Result<TunnelEntry> ParseTunnelEntry(const Value& value) {
  TunnelEntry t;
  if (Error err = t.UnmarshalValue(value, "yaml")) return err;
  return t;
}

Result<std::unique_ptr<Config>> ParseRawConfig(RawConfig& raw) {
  // The hook's own static initializer may run before the hook variable is constructed (they
  // live in different libraries), which leaves it empty: installed again before any outbound
  // is parsed.
  InstallNameServerHook();
  log::Infoln("Start initial configuration in progress");
  const auto start = std::chrono::steady_clock::now();
  auto config = std::make_unique<Config>();

  auto general = ParseGeneral(raw);
  if (!general) return general.error();
  config->General = std::move(*general);
  // From here on each return, early or not, runs the undo. The error return above needs none,
  // since no live setting has changed yet.
  RestoreGeneral restore(TemporaryUpdateGeneral(config->General));

  auto controller = ParseController(raw);
  if (!controller) return controller.error();
  config->Controller = std::move(*controller);

  config->Experimental = {raw.Experimental.QUICGoDisableGSO, raw.Experimental.QUICGoDisableECN,
                          raw.Experimental.IP4PEnable};
  config->IPTables = {raw.IPTables.Enable, raw.IPTables.InboundInterface, raw.IPTables.Bypass,
                      raw.IPTables.DnsRedirect};
  config->NTP = {raw.NTP.Enable,   raw.NTP.Server,      raw.NTP.Port,
                 raw.NTP.Interval, raw.NTP.DialerProxy, raw.NTP.WriteToSystem};
  config->Profile = {raw.Profile.StoreSelected, raw.Profile.StoreFakeIP};
  config->TLS = {
      raw.TLS.Certificate,    raw.TLS.PrivateKey,
      raw.TLS.ClientAuthType, raw.TLS.ClientAuthCert,
      raw.TLS.EchKey,         raw.TLS.CustomTrustCert.value_or(std::vector<std::string>{})};

  auto proxies = ParseProxies(raw);
  if (!proxies) return proxies.error();
  config->Proxies = std::move(proxies->Proxies);
  config->Providers = std::move(proxies->Providers);

  auto listeners = ParseListeners(raw);
  if (!listeners) return listeners.error();
  config->Listeners = std::move(*listeners);

  // Logs the settings read back from their owners, not the text in the record, so an alias or an
  // empty value shows as the name actually in force.
  const General live = GetGeneral();
  log::Infoln("Geodata Loader mode: %s", live.GeodataLoader);
  log::Infoln("Geosite Matcher implementation: %s", live.GeositeMatcher);

  auto rule_providers = ParseRuleProviders(raw);
  if (!rule_providers) return rule_providers.error();
  config->RuleProviders = std::move(*rule_providers);

  // Needs proxies and rule providers, because rule targets and rule sets are looked up in them,
  // and must itself come before the main rules, which may point at a sub-rule list.
  auto sub_rules = ParseSubRules(raw, config->Proxies, config->RuleProviders);
  if (!sub_rules) return sub_rules.error();
  config->SubRuleLists = *sub_rules;
  for (const auto& [name, list] : **sub_rules)
    config->SubRules[name] = list;

  auto rules =
      ParseRules(raw.Rule, config->Proxies, config->RuleProviders, config->SubRuleLists, "rules");
  if (!rules) return rules.error();
  config->Rules = std::move(*rules);

  auto hosts = ParseHosts(raw);
  if (!hosts) return hosts.error();
  config->Hosts = std::move(*hosts);

  // Has to happen before ParseDNS and ParseTun, which take their IPv6 ranges from these fields.
  // One failed condition is enough: "ipv6: true" still loses both when VerifyIP6() says no.
  if (!raw.IPv6 || !VerifyIP6()) {
    raw.DNS.FakeIPRange6.clear();
    raw.Tun.Inet6Address.reset();
  }

  auto dns = ParseDNS(raw, config->RuleProviders);
  if (!dns) return dns.error();
  config->DNS = std::move(*dns);

  config->General.Tun = ParseTun(raw.Tun, config->DNS);

  TuicServer& tuic = config->General.TuicServer;
  const RawTuicServer& raw_tuic = raw.TuicServer;
  tuic.Enable = raw_tuic.Enable;
  tuic.Listen = raw_tuic.Listen;
  // A list or map left out of the record becomes an empty one here, so users of the Config have no
  // unset case to handle.
  tuic.Token = raw_tuic.Token.value_or(std::vector<std::string>{});
  tuic.Users = raw_tuic.Users.value_or(std::map<std::string, std::string>{});
  tuic.Certificate = raw_tuic.Certificate;
  tuic.PrivateKey = raw_tuic.PrivateKey;
  tuic.CongestionController = raw_tuic.CongestionController;
  tuic.MaxIdleTime = raw_tuic.MaxIdleTime;
  tuic.AuthenticationTimeout = raw_tuic.AuthenticationTimeout;
  tuic.ALPN = raw_tuic.ALPN;
  tuic.MaxUdpRelayPacketSize = raw_tuic.MaxUdpRelayPacketSize;
  tuic.CWND = raw_tuic.CWND;

  config->Users = ParseAuthentication(raw.Authentication);

  if (raw.Tunnels) {
    for (const Value& entry : *raw.Tunnels) {
      auto tunnel = ParseTunnelEntry(entry);
      if (!tunnel) return tunnel.error();
      // An empty proxy name is allowed and skips the lookup. A name that is given must already be
      // in the proxy map, which also holds the groups and built-ins.
      if (!tunnel->Proxy.empty() && !config->Proxies.contains(tunnel->Proxy)) {
        return Errorf("tunnel proxy %s not found", tunnel->Proxy);
      }
      config->Tunnels.push_back(std::move(*tunnel));
    }
  }

  auto sniffer = ParseSniffer(raw.Sniffer, config->RuleProviders);
  if (!sniffer) return sniffer.error();
  config->Sniffer = std::move(*sniffer);

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  log::Infoln("Initial configuration complete, total time: %dms", elapsed.count());
  return config;
}

// The raw record is local, so the changes ParseRawConfig makes to it are lost when this returns.
Result<std::unique_ptr<Config>> Parse(std::string_view text) {
  auto raw = UnmarshalRawConfig(text);
  if (!raw) return raw.error();
  return ParseRawConfig(*raw);
}

}  // namespace tarsel::config
