#pragma once
// Upstream DNS server texts ("8.8.8.8", "tls://1.1.1.1", "https://host/dns-query#proxy&ecs=..."),
// read into the resolver's server records.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "dns/config/nameserver.h"

namespace tarsel::config {

using dns::NameServer;

// The text with a scheme added where it has none ("system" -> "system://", an address ->
// "udp://addr", a host with or without port -> "udp://host...").
std::string ParsePureDNSServer(std::string_view text);

// "host:port" with `default_port` added when the text has no port.
Result<std::string> HostWithDefaultPort(std::string_view host, std::string_view default_port);

// Parses a list of server texts; equal servers are kept once. With `respect_rules`, servers
// that name no proxy are dialled through the rules ("RULES").
Result<std::vector<NameServer>> ParseNameServer(const std::vector<std::string>& servers,
                                                bool respect_rules, bool prefer_h3);

// The pieces of a URL as the server texts use them.
struct ServerURL {
  std::string Scheme;  // lower case
  std::string User;    // user information without "@", empty when absent
  bool HasUser = false;
  std::string Host;  // as written, brackets included
  std::string Path;
  std::string Query;
  std::string Fragment;
  static Result<ServerURL> Parse(std::string_view text);
};

// Splits "host:port" / "[v6]:port"; the error texts are those of the address splitter
// ("missing port in address" among them).
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace tarsel::config
