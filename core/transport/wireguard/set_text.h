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

struct DeviceSetting {
  std::optional<Key> private_key;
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
