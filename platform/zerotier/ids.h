#pragma once
// The ZeroTier texts an outbound entry carries: network IDs, node addresses, identities, orbits
// and the TCP fallback mode. The rules are the network's own, so they need no node.
#include <optional>
#include <string>
#include <string_view>

#include "platform/zerotier/node.h"

namespace platform::zerotier {

// 16 hexadecimal digits (either case), not 0, and either ad-hoc (top byte ff) or with some of
// the upper 40 bits (the controller's address) set. Fails with "invalid ZeroTier network ID".
std::string ParseNetworkId(std::string_view text, NetworkId& id);
bool IsAdHocNetwork(NetworkId id);

// 10 hexadecimal digits, not 0, not beginning with the reserved byte ff. Fails with
// "invalid ZeroTier address".
std::string ParseNodeAddress(std::string_view text, NodeAddress& address);

// "<address>:0:<public key>[:<private key>]", the keys 128 hexadecimal digits each; white space
// around it is ignored.
std::string ParseIdentity(std::string_view text, Identity& identity);

std::string ParseOrbit(std::string_view world_text, std::string_view seed_text, uint64_t& world,
                       NodeAddress& seed);

// "" and "auto", "force", "disable", exactly.
std::optional<TcpFallbackMode> ParseTcpFallbackMode(std::string_view text);
std::string_view TcpFallbackModeText(TcpFallbackMode mode);

// 10 lower-case hexadecimal digits.
std::string NodeAddressText(NodeAddress address);

}  // namespace platform::zerotier
