#pragma once
// The address that TUIC commands carry: a type byte, the address bytes and a big-endian port.
// Types: 0x00 domain (a length byte, then the name), 0x01 IPv4, 0x02 IPv6, and in version 5
// 0xff "none" (no address bytes and no port), which marks every fragment but the first.
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/addr.h"
#include "constant/metadata.h"
#include "transport/socks5/addr.h"
#include "transport/tuic/v5/decoded.h"

namespace tarsel::transport::tuic::v5 {

extern const Error kErrNameTooLong;  // "tuic: host name longer than 255 bytes"

inline constexpr uint8_t kAddressDomain = 0x00;
inline constexpr uint8_t kAddressIPv4 = 0x01;
inline constexpr uint8_t kAddressIPv6 = 0x02;
inline constexpr uint8_t kAddressNone = 0xff;

// Version 5 knows the type none; version 4 reads a port after every type.
enum class AddressTypes : uint8_t { kWithNone, kWithoutNone };

struct Address {
  uint8_t type = kAddressNone;
  // A domain keeps its length byte in front of the name, so the bytes go out unchanged.
  std::vector<uint8_t> addr;
  uint16_t port = 0;

  size_t BytesLen() const { return type == kAddressNone ? 1 : 1 + addr.size() + 2; }
  // Version 4 writes the port for every type; version 5 stops after the type none.
  void AppendTo(std::vector<uint8_t>& out, AddressTypes types = AddressTypes::kWithNone) const;

  // "name:port" (bracketed when the name holds ':'), "1.2.3.4:port", "[::1]:port".
  std::string String() const;
  // The UDP endpoint of an IP address; a domain gives a domain address, anything else null.
  common::net::conn::Addr UDPAddr() const;
  // The engine's SOCKS form: 0x03 domain, 0x01 IPv4, 0x04 IPv6; empty for any other type.
  socks5::Addr SocksAddr() const;

  friend bool operator==(const Address&, const Address&) = default;
};

// Reads an address from the front of `bytes`. An unknown type has no address bytes (but a port).
Decoded<Address> DecodeAddress(std::span<const uint8_t> bytes,
                               AddressTypes types = AddressTypes::kWithNone);

// The target of a connection: its host name when it has one, else its IP (a mapped IPv4
// stays IPv6 here), else an empty name. A name above 255 bytes has no length byte and fails.
Result<Address> NewAddress(const constant::Metadata& m);
// An IP and port: a mapped IPv4 is unmapped first.
Address NewAddressAddrPort(const boost::asio::ip::address& ip, uint16_t port);
// The address a caller writes a datagram to: an IP endpoint, an "ip:port" or "host:port" text.
// A text without a port fails as splitting it does; so does a name above 255 bytes.
Result<Address> NewAddressNetAddr(const common::net::conn::Addr& a);

}  // namespace tarsel::transport::tuic::v5
