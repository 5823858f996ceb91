#pragma once
// Address discovery of both rendezvous ends: where the STUN servers are, and the address texts
// a realm server takes ("IP:port", IPv6 in brackets).
#include <boost/asio/ip/address.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::transport::hysteria2::realm {

namespace nc = common::net::conn;

// Resolves a host name (the engine's resolver for proxy server names).
using Lookup = std::function<nc::Task<Result<std::vector<boost::asio::ip::address>>>(std::string)>;
// The lookup of the engine's resolver for proxy server names.
Lookup ProxyServerLookup();

// A STUN server entry: "host:port", "host" (port 3478), IPv6 literals in brackets. The address
// of the socket's family (`v6`) is preferred when the name has both.
nc::Task<Result<nc::Addr>> ResolveStunServer(std::string entry, const Lookup& lookup, bool v6);

// "IP:port" to a UDP address; none for anything else (host names included).
std::optional<nc::Addr> ParseSocketAddress(const std::string& text);

// The list a realm server is told: `found` without repeats, then the socket's own address when
// it is bound to a specific IP, at most 8 in all.
std::vector<std::string> AddressList(const std::vector<nc::Addr>& found, const nc::Addr& local);

}  // namespace tarsel::transport::hysteria2::realm
