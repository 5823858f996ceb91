/*
 * Converts the address of a TUIC command between its wire bytes, text, the engine's address types
 * and the SOCKS form. The address bytes are stored as they travel, a domain with its length byte
 * in front, so encoding and the SOCKS form copy them unchanged while the text forms skip that
 * byte. The constructors at the end build such values from connection metadata or a datagram's
 * endpoint, and they keep names within the 255 bytes that the length byte can express.
 */
#include "transport/tuic/v5/address.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/system/error_code.hpp>

#include "common/net/conn/errors.h"

namespace tarsel::transport::tuic::v5 {

namespace ip = boost::asio::ip;
using common::net::conn::Addr;

const Error kErrNameTooLong = Error::New("tuic: host name longer than 255 bytes");
const Error kErrShortDatagram = Error::New("unexpected EOF");

void Address::AppendTo(std::vector<uint8_t>& out, AddressTypes types) const {
  out.push_back(type);
  // Without the version 5 setting, the type none falls through and still gets its two port bytes.
  if (type == kAddressNone && types == AddressTypes::kWithNone) return;
  out.insert(out.end(), addr.begin(), addr.end());
  out.push_back(static_cast<uint8_t>(port >> 8));
  out.push_back(static_cast<uint8_t>(port));
}

std::string Address::String() const {
  const std::string port_text = std::to_string(port);
  if (type == kAddressDomain) {
    // The first byte is the length, not part of the name. The empty check keeps begin() + 1 within
    // the vector.
    std::string name = addr.empty() ? std::string() : std::string(addr.begin() + 1, addr.end());
    if (name.find(':') != std::string::npos) return "[" + name + "]:" + port_text;
    return name + ":" + port_text;
  }
  // From here the form follows the number of bytes, not the type; an address with no bytes ends up
  // as ":port".
  if (addr.size() == 4) {
    ip::address_v4::bytes_type b;
    std::copy(addr.begin(), addr.end(), b.begin());
    return ip::address_v4(b).to_string() + ":" + port_text;
  }
  if (addr.size() == 16) {
    ip::address_v6::bytes_type b;
    std::copy(addr.begin(), addr.end(), b.begin());
    return "[" + ip::address_v6(b).to_string() + "]:" + port_text;
  }
  return ":" + port_text;
}

Addr Address::UDPAddr() const {
  // Unlike String(), this asks for both the size and the type to match, so an unknown type never
  // becomes an IP endpoint.
  if (addr.size() == 4 && type == kAddressIPv4) {
    ip::address_v4::bytes_type b;
    std::copy(addr.begin(), addr.end(), b.begin());
    return Addr::Udp(ip::address_v4(b), port);
  }
  if (addr.size() == 16 && type == kAddressIPv6) {
    ip::address_v6::bytes_type b;
    std::copy(addr.begin(), addr.end(), b.begin());
    return Addr::Udp(ip::address_v6(b), port);
  }
  if (type == kAddressDomain && !addr.empty())
    return Addr::Domain("udp", std::string(addr.begin() + 1, addr.end()), port);
  return {};
}

socks5::Addr Address::SocksAddr() const {
  // Domain 0x00 becomes 0x03 and IPv6 0x02 becomes 0x04, while IPv4 is 0x01 in both. The rest of
  // the layout agrees, the length byte of a domain included.
  uint8_t socks_type = 0;
  switch (type) {
    case kAddressDomain:
      socks_type = socks5::kAtypDomainName;
      break;
    case kAddressIPv4:
      socks_type = socks5::kAtypIPv4;
      break;
    case kAddressIPv6:
      socks_type = socks5::kAtypIPv6;
      break;
    default:
      return {};
  }
  std::vector<uint8_t> out;
  // One type byte and two port bytes around the address.
  out.reserve(addr.size() + 3);
  out.push_back(socks_type);
  out.insert(out.end(), addr.begin(), addr.end());
  out.push_back(static_cast<uint8_t>(port >> 8));
  out.push_back(static_cast<uint8_t>(port));
  return socks5::Addr(std::move(out));
}

Decoded<Address> DecodeAddress(std::span<const uint8_t> bytes, AddressTypes types) {
  using D = Decoded<Address>;
  if (bytes.empty()) return D::Need(1);
  Address a;
  a.type = bytes[0];
  size_t addr_len = 0;
  size_t off = 1;
  switch (a.type) {
    case kAddressDomain:
      if (bytes.size() < 2) return D::Need(2);
      // The length byte counts as an address byte: a name of 11 bytes gives 12.
      addr_len = 1 + size_t{bytes[1]};
      break;
    case kAddressIPv4:
      addr_len = 4;
      break;
    case kAddressIPv6:
      addr_len = 16;
      break;
    case kAddressNone:
      if (types == AddressTypes::kWithNone) return D::Done(std::move(a), 1);
      break;
    // An unknown type keeps addr_len at 0, as does none in version 4, so the port is read right
    // after the type byte.
    default:
      break;
  }
  // Type, address and port: "example.com" takes 1 + 12 + 2 = 15 bytes. Nothing is copied until all
  // of them are there.
  const size_t total = off + addr_len + 2;
  if (bytes.size() < total) return D::Need(total);
  a.addr.assign(bytes.begin() + 1, bytes.begin() + 1 + static_cast<ptrdiff_t>(addr_len));
  a.port = static_cast<uint16_t>(bytes[off + addr_len] << 8 | bytes[off + addr_len + 1]);
  return D::Done(std::move(a), total);
}

namespace {

// The host must have at most 255 bytes, or the cast would cut its length: 256 would be written as
// 0. NewAddress checks this before calling.
Address DomainAddress(const std::string& host, uint16_t port) {
  Address a;
  a.type = kAddressDomain;
  a.addr.reserve(host.size() + 1);
  a.addr.push_back(static_cast<uint8_t>(host.size()));
  a.addr.insert(a.addr.end(), host.begin(), host.end());
  a.port = port;
  return a;
}

// Keeps the family it is given; unmapping is left to NewAddressAddrPort, which is why NewAddress
// leaves a mapped IPv4 as IPv6.
Address IPAddress(const ip::address& addr, uint16_t port) {
  Address a;
  a.port = port;
  if (addr.is_v4()) {
    a.type = kAddressIPv4;
    const auto b = addr.to_v4().to_bytes();
    a.addr.assign(b.begin(), b.end());
  } else {
    a.type = kAddressIPv6;
    const auto b = addr.to_v6().to_bytes();
    a.addr.assign(b.begin(), b.end());
  }
  return a;
}

}  // namespace

Result<Address> NewAddress(const constant::Metadata& m) {
  if (!m.Host.empty()) {
    if (m.Host.size() > 255) return kErrNameTooLong;
    return DomainAddress(m.Host, m.DstPort);
  }
  if (m.DstIP) return IPAddress(*m.DstIP, m.DstPort);
  // The empty name still gets its length byte, so addr holds a single 0 and the encoded address
  // stays well formed.
  return DomainAddress("", m.DstPort);
}

Address NewAddressAddrPort(const ip::address& addr, uint16_t port) {
  return IPAddress(constant::Unmap(addr), port);
}

Result<Address> NewAddressNetAddr(const Addr& a) {
  if (a.IsIP()) return NewAddressAddrPort(a.IP(), a.Port());
  const std::string text = a.String();
  std::string host;
  std::string port_text;
  // A text whose host is an IP literal is converted directly, which also unmaps it. Any other
  // text, such as "dns.example:53", goes on to the metadata parser below.
  if (!constant::SplitHostPort(text, host, port_text)) {
    boost::system::error_code ec;
    // With an error code, a host name that is no IP literal is reported instead of throwing.
    const ip::address parsed = ip::make_address(host, ec);
    char* end = nullptr;
    const unsigned long port = std::strtoul(port_text.c_str(), &end, 10);
    // The port must be present, be read to its last character and fit 16 bits; otherwise the
    // metadata parser decides what becomes of the text.
    if (!ec && !port_text.empty() && *end == '\0' && port <= 65535)
      return NewAddressAddrPort(parsed, static_cast<uint16_t>(port));
  }
  constant::Metadata m;
  if (Error err = m.SetRemoteAddress(text)) return err;
  return NewAddress(m);
}

}  // namespace tarsel::transport::tuic::v5
