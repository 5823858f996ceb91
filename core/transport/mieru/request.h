#pragma once
// The request that opens every session's stream, in SOCKS5 form (RFC 1928) without the method
// negotiation, which the session's authentication replaces: 05 | command | 00 | destination;
// and the server's reply: 05 | code | 00 | bound address.
#include <cstdint>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "transport/socks5/addr.h"

namespace tarsel::transport::mieru {

inline constexpr uint8_t kCommandConnect = 1;
inline constexpr uint8_t kCommandUdpAssociate = 3;
inline constexpr uint8_t kReplySucceeded = 0;
inline constexpr uint8_t kReplyCommandNotSupported = 7;

struct Request {
  uint8_t command = 0;
  std::string host;         // a domain destination, else empty
  std::vector<uint8_t> ip;  // 4 or 16 bytes for an IP destination
  uint16_t port = 0;
  socks5::Addr destination;  // the same in wire form
};

std::vector<uint8_t> EncodeRequest(uint8_t command, const socks5::Addr& destination);
common::net::conn::Task<Result<Request>> ReadRequest(common::net::conn::Conn& c);

// The reply with bound address 0.0.0.0:0.
common::net::conn::Task<Error> WriteResponse(common::net::conn::Conn& c, uint8_t code);
// Reads the server's reply; a code other than success fails with "mieru server replied %d".
common::net::conn::Task<Error> ReadResponse(common::net::conn::Conn& c);

}  // namespace tarsel::transport::mieru
