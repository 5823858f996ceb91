#pragma once
// The WireGuard userspace configuration "set" text: "key=value" lines, interface keys first,
// then one group per peer opened by "public_key=". Errors never quote a key's value.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "common/errors/result.h"
#include "transport/wireguard/allowed_ips.h"
#include "transport/wireguard/amnezia.h"
#include "transport/wireguard/noise_crypto.h"

namespace tarsel::transport::wireguard {

struct PeerSetting {
  Key public_key{};
  bool remove = false;
  bool update_only = false;
  std::optional<Key> preshared_key;
  std::optional<boost::asio::ip::udp::endpoint> endpoint;
  std::optional<uint16_t> persistent_keepalive;  // seconds, 0 = off
  bool replace_allowed_ips = false;
  std::vector<IpPrefix> allowed_ips;
};

// The AmneziaWG keys given; each replaces the device's current value.
struct AmneziaSetting {
  std::optional<uint32_t> junk_count, junk_min, junk_max;
  std::array<std::optional<uint32_t>, 4> padding;
  std::array<std::optional<HeaderRange>, 4> headers;
  std::array<std::optional<std::vector<SignatureTag>>, 5> signatures;
  bool Any() const;
  void ApplyTo(AmneziaSettings& settings) const;
};

struct DeviceSetting {
  std::optional<Key> private_key;
  AmneziaSetting amnezia;
  // Keys of a later AmneziaWG that this engine accepts but does not apply.
  std::vector<std::string> ignored_keys;
  std::optional<uint16_t> listen_port;
  std::optional<uint32_t> fwmark;
  bool replace_peers = false;
  std::vector<PeerSetting> peers;
};

Result<DeviceSetting> ParseSetText(std::string_view text);

// 64 hex digits of either case.
std::optional<Key> ParseHexKey(std::string_view hex);
// "a.b.c.d:port" or "[v6]:port".
std::optional<boost::asio::ip::udp::endpoint> ParseEndpoint(std::string_view text);

}  // namespace tarsel::transport::wireguard
