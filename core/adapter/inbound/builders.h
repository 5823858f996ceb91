#pragma once
// The builders that turn what a listener received into the connection (or packet) and the new
// Metadata the tunnel takes.
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/inbound/addition.h"
#include "constant/adapters.h"
#include "constant/tunnel.h"

namespace tarsel::adapter::inbound {

// A SOCKS5-encoded target (type byte, address, port in network order).
using SocksAddr = std::span<const uint8_t>;

// Streams whose target the listener read as a SOCKS address.
std::pair<common::net::conn::ConnPtr, constant::MetadataPtr> NewSocket(
    SocksAddr target, common::net::conn::ConnPtr conn, constant::Type type,
    const std::vector<Addition>& additions = {});

// A plain HTTP proxy request: the addresses come from the client's connection `source`, the
// tunnel is handed `conn`.
std::pair<common::net::conn::ConnPtr, constant::MetadataPtr> NewHTTP(
    SocksAddr target, common::net::conn::ConnPtr source, common::net::conn::ConnPtr conn,
    const std::vector<Addition>& additions = {});

// An HTTP CONNECT request; `request_host` is the host part of the request URL
// ("example.com", "example.com:443", "[::1]:443").
std::pair<common::net::conn::ConnPtr, constant::MetadataPtr> NewHTTPS(
    std::string_view request_host, common::net::conn::ConnPtr conn,
    const std::vector<Addition>& additions = {});

// One datagram of a UDP-capable listener.
std::pair<constant::UDPPacketPtr, constant::MetadataPtr> NewPacket(
    SocksAddr target, constant::UDPPacketPtr packet, constant::Type type,
    const std::vector<Addition>& additions = {});

// A new Metadata with the target's destination. A target shorter than its type requires sets
// no destination.
constant::MetadataPtr ParseSocksAddr(SocksAddr target);
// A new Metadata with the destination of an HTTP request's host part (port 80 when absent).
constant::MetadataPtr ParseHTTPAddr(std::string_view request_host);

}  // namespace tarsel::adapter::inbound
