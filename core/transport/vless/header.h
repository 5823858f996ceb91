#pragma once
// The VLESS request (client to server: version, user id, addons, command, destination) and the
// response header (server to client: version, addons). VLESS writes its destination port first
// and numbers its address types 1 IPv4, 2 domain, 3 IPv6, unlike the SOCKS form.
#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "transport/socks5/addr.h"
#include "transport/vless/addons.h"

namespace tarsel::transport::vless {

using UserID = std::array<uint8_t, 16>;

inline constexpr uint8_t kVersion = 0;
inline constexpr uint8_t kCommandTCP = 1;
inline constexpr uint8_t kCommandUDP = 2;
inline constexpr uint8_t kCommandMux = 3;

inline constexpr uint8_t kAddrIPv4 = 1;
inline constexpr uint8_t kAddrDomain = 2;
inline constexpr uint8_t kAddrIPv6 = 3;

extern const Error kErrUnexpectedResponseVersion;  // "unexpected response version"
extern const Error kErrDomainTooLong;              // "vless: domain name longer than 255 bytes"

struct DstAddr {
  bool UDP = false;
  uint8_t AddrType = kAddrIPv4;
  // IPv4: 4 bytes; IPv6: 16 bytes; domain: one length byte and the name.
  std::vector<uint8_t> Addr;
  uint16_t Port = 0;
  // UDP through the XUDP multiplexer: the request carries no destination.
  bool Mux = false;
};

// An IPv4 address gives type 1, any other (IPv4-mapped IPv6 included) type 3.
DstAddr DstFromIP(const boost::asio::ip::address& ip, uint16_t port);
// A host name gives type 2; a name above 255 bytes cannot be written and is refused.
Result<DstAddr> DstFromDomain(std::string_view host, uint16_t port);

// The request bytes followed by `payload`, ready for one write.
std::vector<uint8_t> EncodeRequest(const UserID& id, std::span<const uint8_t> addons,
                                   const DstAddr& dst, std::span<const uint8_t> payload);

// Reads the response header in front of the server's first bytes; its addons are skipped.
common::net::conn::Task<Error> ReadResponse(common::net::conn::Conn& c);

// The server's view of one request.
struct Request {
  UserID id{};
  Addons addons;
  uint8_t command = 0;
  // In the engine's SOCKS form; empty for the mux command, which carries no destination.
  socks5::Addr destination;
};

// Reads one request and nothing beyond it. Fails with "unknown version: N", a read error,
// an addons decoding error or "unknown address type: N".
common::net::conn::Task<Result<Request>> ReadRequest(common::net::conn::Conn& c);

}  // namespace tarsel::transport::vless
