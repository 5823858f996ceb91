#pragma once
// Binding sockets to an interface: by index (the unicast-interface options, SO_BINDTODEVICE on
// Linux) or, as a fallback, by the interface's own address as the local address.
#include <optional>
#include <string>

#include "component/dialer/system_dialer.h"

namespace tarsel::component::dialer {

// Not unspecified, loopback, multicast, link-local or the IPv4 broadcast address.
bool IsGlobalUnicast(const address& ip);

// The outcome of setting both unicast-interface options on one socket, decided by network.
// `socket_addr` is the address the socket is set up for ("ip:port", may be unparsable) and
// `remote` the remote address of the binding.
Error DecideBindOutcome(const std::string& network, const std::string& socket_addr,
                        const std::optional<address>& remote, const Error& bind6,
                        const Error& bind4);

// The control that binds a socket to interface `index` (`name`).
Control BindControl(int index, std::string name, std::optional<address> remote);

Error bindIfaceToDialer(const std::string& ifaceName, SystemDialer& dialer,
                        const std::string& network, const address& destination);
Error fallbackBindIfaceToDialer(const std::string& ifaceName, SystemDialer& dialer,
                                const std::string& network, const address& destination);

// A socket address (ip, port) of the interface for a socket of `network` towards
// `destination` (may be unset).
struct LocalAddr {
  address ip;
  uint16_t port = 0;
};
Result<LocalAddr> LookupLocalAddrFromIfaceName(const std::string& ifaceName,
                                               const std::string& network,
                                               const std::optional<address>& destination,
                                               uint16_t port);

}  // namespace tarsel::component::dialer
