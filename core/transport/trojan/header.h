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

// What follows the key: the command and the destination.
struct Request {
  uint8_t command = 0;
  socks5::Addr destination;
};

// The server side, in two steps so that an unknown key is refused before anything else is read.
// Reads the 56-byte key; a stream that ends early fails with its read error.
common::net::conn::Task<Result<std::string>> ReadKey(common::net::conn::Conn& c);
// Reads line end, command, address and line end. The line ends are not compared: clients are
// known to send other bytes there. Nothing beyond the request is read.
common::net::conn::Task<Result<Request>> ReadRequestAfterKey(common::net::conn::Conn& c);

}  // namespace tarsel::transport::trojan
