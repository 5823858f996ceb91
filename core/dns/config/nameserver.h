#pragma once
// The DNS settings as the configuration parser hands them to the resolver: upstream servers
// (`NameServer`), nameserver policies (`Policy`) and the resolver's construction record
// (`Config`). Built once per parse and shared read-only afterwards.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::constant {
class ProxyAdapter;
class DomainMatcher;
class IpMatcher;
}  // namespace tarsel::constant

namespace tarsel::dns {

// One upstream DNS server.
struct NameServer {
  // "" (plain UDP), "tcp", "tls", "https", "quic", "dhcp", "system", "rcode", "easytier",
  // "tailscale".
  std::string Net;
  // "host:port", a URL for "https", an interface name for "dhcp", a code name for "rcode",
  // an outbound name for the overlay kinds, empty for "system".
  std::string Addr;
  // The outbound the server is reached through; set only by outbounds with their own DNS.
  std::shared_ptr<constant::ProxyAdapter> ProxyAdapter;
  // Proxy, group, "RULES" or interface name to dial through; empty for a plain direct dial.
  std::string ProxyName;
  // The parameters after "#" in the server text.
  std::map<std::string, std::string> Params;
  bool PreferH3 = false;

  // Same transport, address, dial route, parameters and the very same adapter.
  bool Equal(const NameServer& other) const;
};

// One nameserver-policy entry: exactly one of Domain and Matcher is set.
struct Policy {
  std::string Domain;
  std::shared_ptr<const constant::DomainMatcher> Matcher;
  std::vector<NameServer> NameServers;
};

// What the resolver is built from.
struct Config {
  std::vector<NameServer> Main;
  std::vector<NameServer> Fallback;
  std::vector<NameServer> Default;
  std::vector<NameServer> ProxyServer;
  std::vector<NameServer> DirectServer;
  bool DirectFollowPolicy = false;
  uint32_t IPv6Timeout = 0;  // milliseconds
  std::vector<std::shared_ptr<const constant::IpMatcher>> FallbackIPFilter;
  std::vector<std::shared_ptr<const constant::DomainMatcher>> FallbackDomainFilter;
  bool FallbackLazyQuery = false;
  std::vector<dns::Policy> Policy;
  std::vector<dns::Policy> ProxyServerPolicy;
  std::string CacheAlgorithm;
  int CacheMaxSize = 0;
};

// Drops every entry equal to an earlier one, keeping the order of first occurrence.
std::vector<NameServer> Deduplicate(std::vector<NameServer> servers);

// Parses a list of server texts; set once at start by the configuration package and called by
// outbounds that carry their own DNS servers.
using NameServerParser =
    std::function<Result<std::vector<NameServer>>(const std::vector<std::string>&)>;
extern NameServerParser ParseNameServer;

}  // namespace tarsel::dns
