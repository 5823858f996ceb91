#pragma once
// UDP over TCP: datagrams carried inside one stream (through a proxy that only relays streams).
//
// A client opens the stream to a marker destination instead of a real one:
// "sp.udp-over-tcp.arpa" for version 1, "sp.v2.udp-over-tcp.arpa" for version 2. Then every
// datagram, in both directions, is framed as
//   address (family byte 0x00 IPv4 + 4 bytes, 0x01 IPv6 + 16 bytes, 0x02 name + length byte +
//   name; then the port, big-endian), payload length (2 bytes, big-endian), payload.
// Version 2 starts the stream with a request: a connect flag (one byte, 0 or 1) and a
// destination in SOCKS form. With the flag set the frames carry no address: every datagram
// goes to (and comes from) that destination.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"

namespace tarsel::transport::uot {

namespace conn = common::net::conn;

inline constexpr int kVersion = 2;
inline constexpr int kLegacyVersion = 1;
inline constexpr char kMagicAddress[] = "sp.v2.udp-over-tcp.arpa";
inline constexpr char kLegacyMagicAddress[] = "sp.udp-over-tcp.arpa";

// The marker destination (port 0) that opens a stream of the given version (1 or 2).
conn::Addr MagicDestination(int version);

// An address that cannot be framed (null, or a name longer than 255 bytes), or a frame whose
// family byte is unknown.
extern const Error kBadAddress;

// The framed length of addr; 0 when it cannot be framed.
size_t AddrLen(const conn::Addr& addr);
// Writes addr (AddrLen bytes) to out; returns the length written.
size_t WriteAddr(uint8_t* out, const conn::Addr& addr);
// Reads one framed address from the stream; IP addresses come back as UDP endpoints, names as
// domain addresses.
conn::Task<Result<conn::Addr>> ReadAddr(conn::Conn& c);

struct Request {
  bool is_connect = false;
  conn::Addr destination;
};

// kBadAddress when the destination cannot be encoded.
Result<std::vector<uint8_t>> EncodeRequest(const Request& request);
conn::Task<Result<Request>> ReadRequest(conn::Conn& c);

}  // namespace tarsel::transport::uot
