#pragma once
// The DNS servers the operating system is configured to ask, as address texts without port
// (an IPv6 link-local address with its zone, "fe80::1%12" or "fe80::1%eth0").
#include <string>
#include <string_view>
#include <vector>

namespace platform::sysdns {

struct ServerList {
  std::vector<std::string> servers;  // in the system's order, each once
  std::string error;                 // empty on success
};

// Linux: while some link that is up carries a default route, the "nameserver" lines of
// /etc/resolv.conf (systemd-resolved's own upstream list when the file names only its
// 127.0.0.53 stub); a file that names none (or is missing) means the server on this machine,
// 127.0.0.1, as the C library takes it. Without such a link there are none, as on Windows
// with no adapter up that has a gateway.
// Windows: the DNS servers of the adapters that are up and have a gateway, without the
// deprecated site-local defaults (fec0::/16) Windows fills in; a failed adapter listing is
// "getadaptersaddresses: " and the system's text.
ServerList ReadSystemDnsServers();

// Linux: whether a link that is up and running carries a default route (IPv4 or IPv6, any
// routing table), asked over rtnetlink in the calling thread's network namespace. `error` is
// set when the kernel could not be asked.
bool HasRoutedLink(std::string& error);

// Linux: the server addresses named by a resolv.conf text, in order, each once; lines whose address
// does not parse are skipped.
std::vector<std::string> ParseResolvConf(std::string_view text);

// Linux: `servers` unless they are exactly systemd-resolved's stub, 127.0.0.53, and
// `resolved_text` (the resolv.conf systemd-resolved writes of its upstreams) names servers:
// then those. Asking the stub would send the engine's queries back through the system's DNS
// settings, which may point at the engine itself.
std::vector<std::string> BehindSystemdStub(std::vector<std::string> servers,
                                           std::string_view resolved_text);

}  // namespace platform::sysdns
