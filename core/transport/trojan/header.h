#pragma once
// The request that opens every Trojan stream: key, CRLF, command, destination address, CRLF.
// The payload follows it directly.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "transport/socks5/addr.h"

namespace tarsel::transport::trojan {

inline constexpr uint8_t kCommandTCP = 0x01;
inline constexpr uint8_t kCommandUDP = 0x03;
// A multiplexed (smux) session; inner streams start with the command and address only.
inline constexpr uint8_t kCommandMux = 0x7f;

// The request's bytes; `key` is the 56-byte key of Key.
std::vector<uint8_t> EncodeHeader(std::string_view key, uint8_t command, socks5::AddrView addr);

// Sends the request with one write.
common::net::conn::Task<Error> WriteHeader(common::net::conn::Conn& c, std::string_view key,
                                           uint8_t command, socks5::AddrView addr);

struct Request {
  std::string key;
  uint8_t command = 0;
  socks5::Addr destination;
};

extern const Error kErrBadRequest;  // "trojan: malformed request"

// The server side: reads the request. The key is returned as sent (56 bytes) for the caller to
// look up; anything that is not two CRLFs in their places fails with kErrBadRequest, a stream
// that ends early with its read error. Nothing beyond the request is read.
common::net::conn::Task<Result<Request>> ReadRequest(common::net::conn::Conn& c);

}  // namespace tarsel::transport::trojan
