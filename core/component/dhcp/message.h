#pragma once
// The DHCPv4 messages (RFC 2131, options of RFC 2132) the DNS discovery needs: a DISCOVER to
// send, and the parts of a server's reply it reads. Written here because no Debian library
// offers a DHCPv4 client codec that fits.
#include <array>
#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::component::dhcp {

// Option 53 values.
enum class MessageType : uint8_t {
  kDiscover = 1,
  kOffer = 2,
  kRequest = 3,
  kDecline = 4,
  kAck = 5,
  kNak = 6,
  kRelease = 7,
  kInform = 8,
};

inline constexpr uint8_t kOptionDomainNameServers = 6;
inline constexpr uint8_t kOptionMessageType = 53;
inline constexpr uint8_t kOptionParameterRequestList = 55;

// What a reply says, as far as it is read.
struct Reply {
  uint8_t op = 0;  // 2: from a server
  uint32_t xid = 0;
  boost::asio::ip::address_v4 yiaddr;
  std::array<uint8_t, 16> chaddr{};
  // Every option by code; a code that occurs more than once is concatenated (RFC 3396).
  std::map<uint8_t, std::vector<uint8_t>> options;

  // Option 53; absent: 0.
  uint8_t Type() const;
  // Option 6 as IPv4 addresses, in order; trailing bytes short of an address are left out.
  std::vector<boost::asio::ip::address_v4> DNSServers() const;
};

// A broadcast DISCOVER from `hardware_addr` (at most 16 bytes; Ethernet's are 6) asking for
// option 6.
std::vector<uint8_t> BuildDiscover(uint32_t xid, std::span<const uint8_t> hardware_addr);

// Fails on anything that is not a well-formed DHCPv4 message.
Result<Reply> ParseReply(std::span<const uint8_t> datagram);

}  // namespace tarsel::component::dhcp
