#pragma once
// The DNS servers that the DHCP server of a network interface hands out: one DISCOVER
// broadcast on the interface, and option 6 of the first OFFER that answers it. No lease is
// ever requested or accepted.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "context/cancel/context.h"

namespace tarsel::component::dhcp {

extern const Error ErrNotResponding;  // "DHCP not responding"
extern const Error ErrNoDNSOption;    // "DNS option not found"

// The client socket: UDP 0.0.0.0:68 tied to the interface (SO_BINDTODEVICE) with broadcast on.
// Bound to the interface's address instead, a Linux socket would never see the broadcast
// OFFER. Port 68 needs root (or CAP_NET_BIND_SERVICE); the error says so.
Result<boost::asio::ip::udp::socket> ListenDHCPClient(common::net::conn::Executor ex,
                                                      const std::string& iface_name);

// Asks until `ctx` ends ("DHCP not responding"); sets no time limit of its own. The servers
// come in the order of the option.
common::net::conn::Task<Result<std::vector<boost::asio::ip::address>>> ResolveDNSFromDHCP(
    context::cancel::ContextPtr ctx, std::string iface_name);

}  // namespace tarsel::component::dhcp
