#pragma once
// Overlay names: every node of an EasyTier network is known by its host name, alone or under
// the overlay's DNS zone. The outbound resolves dial destinations and answers A and PTR
// questions of its own DNS client from the nodes the running node reports.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "common/errors/result.h"

namespace tarsel::component::easytier {

// The zone used when the configuration names none.
inline constexpr std::string_view kDefaultOverlayZone = "et.net.";

struct Node {
  std::string Hostname;
  // Unset when the node reported no address.
  std::optional<boost::asio::ip::address> IPv4;
};

// Trimmed, one trailing dot removed, lower case.
std::string NormalizeDNSName(std::string_view name);
// The normalised zone, or the normalised default zone when that is empty.
std::string NormalizeZone(std::string_view zone);
// The node's names: the host name, and the host name under the zone unless it already is
// the zone or lies under it. None for an empty host name.
std::vector<std::string> OverlayNames(std::string_view hostname, std::string_view zone);
// Whether `name` is the zone or lies under it.
bool IsMagicDNS(std::string_view name, std::string_view zone);

// The IPv4 address of the first node one of whose names is `name`.
std::optional<boost::asio::ip::address_v4> LookupOverlayHost(std::string_view name,
                                                             std::string_view zone,
                                                             const std::vector<Node>& nodes);
// The zone-qualified name, with a trailing dot, of the first node with that IPv4 address.
std::optional<std::string> LookupOverlayPTR(const boost::asio::ip::address& address,
                                            std::string_view zone, const std::vector<Node>& nodes);

// A node's address text, which may carry a prefix length; an IPv4-mapped address comes back
// as IPv4, any other IPv6 one as it is.
Result<boost::asio::ip::address> ParseNodeIPv4(std::string_view text);
// The address of a reverse-lookup name ("2.0.144.10.in-addr.arpa." is 10.144.0.2).
std::optional<boost::asio::ip::address_v4> ParsePTRIPv4(std::string_view name);
// Octets from the most significant byte to the least.
boost::asio::ip::address_v4 IPv4FromUint32(uint32_t value);

}  // namespace tarsel::component::easytier
