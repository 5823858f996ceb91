#pragma once
// The EasyTier node's TOML configuration, made from an outbound entry's structured settings:
// checked, written line by line, and then forced to carry the two flags every node running
// inside the engine needs (no TUN device of its own, no binding to a network device).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::component::easytier {

// Holds the network secret and the secure-mode private key: never logged.
struct Config {
  std::string NetworkName;
  std::string NetworkSecret;
  std::string Hostname;
  std::string IPv4;  // as the user wrote it
  bool DHCP = false;
  std::vector<std::string> Peers;  // URIs, each optionally with a "peer-public-key" parameter
  std::vector<std::string> Listeners;
  std::optional<bool> NoListener;
  std::vector<std::string> MappedListeners;
  std::vector<std::string> ExitNodes;
  std::vector<std::string> ProxyNetworks;  // CIDR texts
  std::string InstanceName;
  // Unset node flags are not written, so that the node's own defaults apply.
  std::optional<bool> AcceptDNS;
  std::optional<bool> EnableExitNode;
  std::optional<bool> EnableEncryption;
  std::string EncryptionAlgorithm;
  std::optional<bool> PrivateMode;
  std::optional<bool> LatencyFirst;
  std::optional<bool> DisableP2P;
  std::optional<bool> EnableKCPProxy;
  std::optional<bool> DisableKCPInput;
  std::optional<bool> EnableQUICProxy;
  std::optional<bool> DisableQUICInput;
  int MTU = 0;  // 0 or less: not written
  std::string TLDDNSZone;
  std::optional<bool> SecureMode;
  std::string LocalPrivateKey;
  std::string LocalPublicKey;

  // The first problem found, or none.
  Error ValidateStructured() const;
  // The node's TOML document, or the validation or peer parse error.
  Result<std::string> RenderTOML() const;
};

// One entry of Config::Peers: the URI the node dials and the peer's public key, taken out of
// the URI's query.
struct Peer {
  std::string URI;
  std::string PeerPublicKey;
  bool operator==(const Peer&) const = default;
};

// One peer entry; fails with "uri is required", "invalid uri: ...", "invalid uri query: ..." or
// "invalid peer-public-key: ...".
Result<Peer> ParsePeerURI(std::string_view entry);

// The host name of the overlay's public peer, which a node with neither peers nor listeners
// would otherwise fall back to.
inline constexpr std::string_view kPublicDefaultPeerHost = "public.easytier.cn";

// The listener a node gets when "no-listener" is explicitly false and no listener is listed.
inline constexpr std::string_view kDefaultListener = "tcp://0.0.0.0:11010";

// A JSON string literal of `text` (HTML characters escaped), which is also a TOML basic string.
std::string QuoteTOMLString(std::string_view text);

}  // namespace tarsel::component::easytier
