#pragma once
// The server's PUSH_REPLY: a comma-separated option list turned into the addresses, routes,
// DNS servers, peer id and ciphers the client uses.
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::openvpn {

// An address with a prefix length; the address stays as pushed (host bits kept).
struct IPPrefix {
  boost::asio::ip::address addr;
  int bits = 0;
  std::string String() const;
  friend bool operator==(const IPPrefix&, const IPPrefix&) = default;
};

struct PushReply {
  std::string Raw;
  std::vector<IPPrefix> Prefixes;
  std::vector<IPPrefix> Routes;
  std::vector<boost::asio::ip::address> DNS;
  uint32_t PeerID = 0xFFFFFF;
  bool Redirect = false;
  bool BlockIPv6 = false;
  std::vector<std::string> DataCiphers;
  std::string Cipher;
  std::string AuthTokenUser;
  // A credential: never logged.
  std::string AuthTokenPass;
  int PushContinuation = 0;
  bool HasPushReply = false;
  std::chrono::nanoseconds AuthPendingTimeout{0};
  // On the client's steady clock.
  std::chrono::steady_clock::time_point authPendingUntil{};
  bool hasAuthPending = false;
};

Result<PushReply> parsePushReplyInner(std::string_view text);
std::vector<std::string> splitPushOptions(std::string_view text);
Result<IPPrefix> parseIPv4Ifconfig(std::string_view address, std::string_view mask);
Result<IPPrefix> parseIPv4Route(std::string_view network, std::string_view mask);
std::optional<int> ipv4MaskSize(const boost::asio::ip::address_v4& mask);
Result<std::string> decodeAuthTokenUser(std::string_view text);

}  // namespace tarsel::transport::openvpn
