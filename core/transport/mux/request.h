#pragma once
// The multiplex convention of "sp.mux.sing-box.arpa": a carrier starts with the session request
// (version, protocol, and from version 1 a padding flag); every stream starts with a stream
// request (u16 big-endian flags: 1 UDP, 2 per-packet addresses; then the destination in the
// SOCKS address form) and the server answers with a status byte (0 ok; 1 and a uvarint-length
// message on failure).
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "transport/socks5/addr.h"

namespace tarsel::transport::mux {

enum class Protocol : uint8_t { kSmux = 0, kYamux = 1, kH2mux = 2 };

// "smux", "yamux", "h2mux"; empty means "h2mux"; else "unknown protocol: <name>".
Result<Protocol> ParseProtocol(std::string_view name);

struct SessionRequest {
  Protocol protocol = Protocol::kH2mux;
  bool padding = false;
};

std::vector<uint8_t> EncodeSessionRequest(const SessionRequest& r);
common::net::conn::Task<Result<SessionRequest>> ReadSessionRequest(common::net::conn::Conn& c);

inline constexpr uint16_t kFlagUDP = 1;
inline constexpr uint16_t kFlagAddr = 2;

struct StreamRequest {
  bool udp = false;
  // UDP: every datagram carries its own address.
  bool packet_addr = false;
  socks5::Addr destination;
};

std::vector<uint8_t> EncodeStreamRequest(const StreamRequest& r);
common::net::conn::Task<Result<StreamRequest>> ReadStreamRequest(common::net::conn::Conn& c);

// Empty error: success.
std::vector<uint8_t> EncodeStreamResponse(const Error& err);
// The server's answer; its failure message as the error.
common::net::conn::Task<Error> ReadStreamResponse(common::net::conn::Conn& c);

}  // namespace tarsel::transport::mux
