/*
 * Builds and parses the datagrams that travel inside a Snell stream. The builders copy into a new
 * vector and refuse results above kMaxDatagram, while the parsers return a payload that points
 * into their input, which must therefore outlive the result. Both parsers share one reader for a
 * typed IP address, port and payload, and turn its outcome into their own error texts.
 */
#include "transport/snell/udp_packet.h"

#include <algorithm>

namespace tarsel::transport::snell {
namespace {

// Ports are big-endian: 0x01 0xBB gives 443. The caller must have checked that at + 1 lies inside
// d.
uint16_t PortAt(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint16_t>(d[at] << 8 | d[at + 1]);
}

void AppendPort(std::vector<uint8_t>& out, uint16_t port) {
  out.push_back(static_cast<uint8_t>(port >> 8));
  out.push_back(static_cast<uint8_t>(port));
}

// What reading a typed IP address, its port and the payload after them found.
enum class IpRead { kOk, kShort, kUnknownType };

// Reads the address of `type` (4 or 6) at `at`, then its port; the payload is the rest.
IpRead ReadIpPortPayload(std::span<const uint8_t> d, size_t at, uint8_t type,
                         boost::asio::ip::address& ip, uint16_t& port,
                         std::span<const uint8_t>& payload) {
  size_t ip_size = 0;
  if (type == 4) {
    ip_size = 4;
  } else if (type == 6) {
    ip_size = 16;
  } else {
    return IpRead::kUnknownType;
  }
  // This one check covers the fixed-size copies and the port read below. An IPv4 request (at = 3)
  // needs 3 + 4 + 2 = 9 bytes; with exactly 9 the payload is empty.
  if (d.size() < at + ip_size + 2) return IpRead::kShort;
  if (type == 4) {
    boost::asio::ip::address_v4::bytes_type b;
    std::copy_n(d.begin() + static_cast<ptrdiff_t>(at), 4, b.begin());
    ip = boost::asio::ip::address_v4(b);
  } else {
    boost::asio::ip::address_v6::bytes_type b;
    std::copy_n(d.begin() + static_cast<ptrdiff_t>(at), 16, b.begin());
    ip = boost::asio::ip::address_v6(b);
  }
  port = PortAt(d, at + ip_size);
  payload = d.subspan(at + ip_size + 2);
  return IpRead::kOk;
}

// Length of command and address for a SOCKS address; kMaxDatagram + 1 when unknown.
size_t RequestHeaderLength(std::span<const uint8_t> a) {
  if (a.empty()) return kMaxDatagram + 1;
  switch (a[0]) {
    case 0x01:
      // Command, zero length byte and type (3), address (4) and port (2).
      return 9;
    case 0x03:
      // Command, length byte, name and 2 port bytes: a 3-byte name gives 7. The size check keeps
      // a[1] from being read out of a lone kind byte.
      return a.size() >= 2 ? a[1] + 4u : kMaxDatagram + 1;
    case 0x04:
      return 21;
    default:
      return kMaxDatagram + 1;
  }
}

}  // namespace

Result<std::vector<uint8_t>> UdpRequest(std::span<const uint8_t> a,
                                        std::span<const uint8_t> payload) {
  const size_t h = RequestHeaderLength(a);
  // The kMaxDatagram + 1 marker ends here, so an empty address or an unknown kind is reported as
  // too large. Returning now also keeps the subtraction below from wrapping and a[0] from being
  // read on an empty span.
  if (h >= kMaxDatagram) return Error::New("snell UDP address too large");
  if (payload.size() > kMaxDatagram - h) return Error::New("snell UDP payload too large");
  std::vector<uint8_t> out;
  out.reserve(h + payload.size());
  out.push_back(0x01);
  if (a[0] == 0x01 && a.size() >= 7) {
    out.insert(out.end(), {0x00, 0x04});
    out.insert(out.end(), a.begin() + 1, a.begin() + 7);
  } else if (a[0] == 0x03 && a.size() >= a[1] + 4u && a[1] > 0) {
    // The SOCKS length byte, name and port already have the wire's layout, so they are copied in
    // one run. An empty name is refused because a zero length byte announces an IP address on the
    // wire.
    out.insert(out.end(), a.begin() + 1, a.begin() + 4 + a[1]);
  } else if (a[0] == 0x04 && a.size() >= 19) {
    out.insert(out.end(), {0x00, 0x06});
    out.insert(out.end(), a.begin() + 1, a.begin() + 19);
  } else {
    return Error::New("snell UDP address invalid");
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Result<ParsedUdpRequest> ParseUdpRequest(std::span<const uint8_t> d) {
  if (d.size() < 2 || d[0] != 0x01) return Error::New("snell invalid UDP request");
  ParsedUdpRequest r;
  // A length byte above zero means a domain; zero means that a type byte and an IP address follow.
  if (const size_t n = d[1]; n > 0) {
    // A 3-byte name has a 7-byte head, and at least one payload byte is required after it.
    if (d.size() <= n + 4) return Error::New("snell invalid UDP domain request");
    r.domain.assign(d.begin() + 2, d.begin() + 2 + static_cast<ptrdiff_t>(n));
    r.port = PortAt(d, 2 + n);
    r.payload = d.subspan(n + 4);
    return r;
  }
  // The type byte d[2] is read next, and the first check only proved two bytes.
  if (d.size() < 3) return Error::New("snell invalid UDP IP request");
  boost::asio::ip::address ip;
  switch (ReadIpPortPayload(d, 3, d[2], ip, r.port, r.payload)) {
    case IpRead::kShort:
      return Error::New(d[2] == 4 ? "snell invalid UDP IPv4 request"
                                  : "snell invalid UDP IPv6 request");
    case IpRead::kUnknownType:
      return Error::New("snell invalid UDP address type");
    case IpRead::kOk:
      break;
  }
  if (ip.is_v6() && ip.to_v6().is_v4_mapped())
    ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
  r.ip = ip;
  return r;
}

Result<std::vector<uint8_t>> UdpResponse(const boost::asio::ip::address& source, uint16_t port,
                                         std::span<const uint8_t> payload) {
  std::vector<uint8_t> out;
  if (source.is_v4()) {
    out.push_back(0x04);
    const auto b = source.to_v4().to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  } else {
    out.push_back(0x06);
    const auto b = source.to_v6().to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  // With the port, the head is 1 + 4 + 2 = 7 bytes for IPv4 or 1 + 16 + 2 = 19 for IPv6, which
  // leaves 16376 or 16364 bytes for the payload.
  AppendPort(out, port);
  // One datagram must stay one chunk or frame: a larger one would be split and misread.
  if (payload.size() > kMaxDatagram - out.size()) return Error::New("snell UDP datagram too large");
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Result<ParsedUdpResponse> ParseUdpResponse(std::span<const uint8_t> d) {
  if (d.empty()) return Error::New("insufficient UDP length");
  ParsedUdpResponse r;
  // A response has no command or length byte: the type is the first byte and the address starts at
  // 1.
  switch (ReadIpPortPayload(d, 1, d[0], r.source, r.port, r.payload)) {
    case IpRead::kShort:
      return Error::New("insufficient UDP length");
    case IpRead::kUnknownType:
      return Error::New("ip version invalid");
    case IpRead::kOk:
      break;
  }
  return r;
}

}  // namespace tarsel::transport::snell
