#pragma once
// The parsed configuration: running objects and settings that the apply step installs.
#include <memory>
#include <mutex>
#include <string_view>

#include "common/errors/result.h"
#include "config/dns_section.h"
#include "config/general.h"
#include "config/proxies.h"
#include "config/rules.h"
#include "config/tun_sniffer.h"
#include "listener/config/tunnel.h"

namespace tarsel::config {

struct Experimental {
  bool QUICGoDisableGSO = false;
  bool QUICGoDisableECN = false;
  bool IP4PEnable = false;
};

struct IPTables {
  bool Enable = false;
  std::string InboundInterface;
  std::vector<std::string> Bypass;
  bool DnsRedirect = false;
};

struct NTP {
  bool Enable = false;
  std::string Server;
  int64_t Port = 0;
  int64_t Interval = 0;
  std::string DialerProxy;
  bool WriteToSystem = false;
};

struct Profile {
  bool StoreSelected = false;
  bool StoreFakeIP = false;
};

struct TLS {
  std::string Certificate;
  std::string PrivateKey;
  std::string ClientAuthType;
  std::string ClientAuthCert;
  std::string EchKey;
  std::vector<std::string> CustomTrustCert;
};

// One "tunnels" entry, as the listener manager takes it.
using TunnelEntry = listener::config::Tunnel;

struct Config {
  config::General General;
  config::Controller Controller;
  config::Experimental Experimental;
  config::IPTables IPTables;
  config::NTP NTP;
  config::DNS DNS;
  std::shared_ptr<HostTrie> Hosts;
  config::Profile Profile;
  RuleList Rules;
  SubRuleMap SubRules;
  // The table the SUB-RULE rules refer to (weakly): whoever installs the rules keeps it (or
  // the whole Config) for as long as they are installed, or SUB-RULE lines stop matching.
  SubRulesPtr SubRuleLists;
  std::vector<AuthUser> Users;
  ProxyMap Proxies;
  ListenerMap Listeners;
  ProviderMap Providers;
  RuleProviderMap RuleProviders;
  std::vector<TunnelEntry> Tunnels;
  SnifferConfig Sniffer;
  config::TLS TLS;
};

// Parses a configuration record. It clears "fake-ip-range6" and the TUN "inet6-address" in
// `raw` when IPv6 is off or missing, and reorders its proxy groups. Callers hold ParseLock().
Result<std::unique_ptr<Config>> ParseRawConfig(RawConfig& raw);

// Reads a YAML configuration text and parses it.
Result<std::unique_ptr<Config>> Parse(std::string_view text);

// The configuration lock. A parse changes process-wide settings for its duration, so a parse
// never overlaps another parse or an apply: every caller holds this lock from the start of its
// parse to the end of the apply that follows it (the bridge's setupConfig, the controller's
// reload), and around a parse that is not applied.
std::mutex& ParseLock();

// Reads one "tunnels" entry: a mapping, or in YAML one text "network,address,target[,proxy]".
Result<TunnelEntry> ParseTunnelEntry(const common::structure::Value& value);

// Installs the nameserver-list parser through which outbounds with their own DNS servers read
// them (respect-rules and prefer-HTTP/3 off). Done once at start; calling it again is harmless.
void InstallNameServerHook();

}  // namespace tarsel::config
