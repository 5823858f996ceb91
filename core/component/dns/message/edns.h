#pragma once
// EDNS0: the OPT pseudo-record's fields and the client-subnet option.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/errors/result.h"
#include "component/dns/message/message.h"

namespace tarsel::component::dns::message {

inline constexpr uint16_t kEdnsClientSubnet = 8;
inline constexpr uint16_t kEdnsDefaultUdpSize = 512;

// The message's OPT record in the additional section, or null.
const ResourceRecord* FindOpt(const Message& msg);
ResourceRecord* FindOpt(Message& msg);

// Adds an OPT record (or updates the one present) with the UDP payload size and the DO bit.
void SetEdns0(Message& msg, uint16_t udp_size, bool dnssec_ok);

// Fields kept in the OPT record's class and TTL.
inline uint16_t OptUdpSize(const ResourceRecord& opt) {
  return opt.rrclass;
}
inline uint8_t OptVersion(const ResourceRecord& opt) {
  return static_cast<uint8_t>(opt.ttl >> 16);
}
inline uint8_t OptExtendedRcode(const ResourceRecord& opt) {
  return static_cast<uint8_t>(opt.ttl >> 24);
}
inline bool OptDnssecOk(const ResourceRecord& opt) {
  return (opt.ttl & 0x8000u) != 0;
}

// EDNS0 client subnet: the querying network, sent as its first source_prefix bits.
struct ClientSubnet {
  uint16_t family = 1;  // 1 IPv4, 2 IPv6
  uint8_t source_prefix = 0;
  uint8_t scope_prefix = 0;
  boost::asio::ip::address address;
  bool operator==(const ClientSubnet&) const = default;

  // "192.0.2.0/24/0"
  std::string String() const;
};

// Option data: family, prefix lengths and only the address bytes the source prefix covers,
// with the bits past it cleared.
std::vector<uint8_t> EncodeClientSubnet(const ClientSubnet& subnet);
Result<ClientSubnet> DecodeClientSubnet(std::span<const uint8_t> data);
EdnsOption MakeClientSubnetOption(const ClientSubnet& subnet);

}  // namespace tarsel::component::dns::message
