#pragma once
// Hysteria (version 1) messages: the hello exchange on the control stream, the request and
// response at the start of every TCP stream and UDP session stream, and UDP messages (one per
// QUIC datagram, split into fragments when a packet does not fit). All integers big-endian.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"

namespace tarsel::transport::hysteria {

namespace nc = common::net::conn;

inline constexpr uint8_t kProtocolVersion = 3;

struct ServerHello {
  bool ok = false;
  uint64_t send_bps = 0;
  uint64_t receive_bps = 0;
  std::string message;
};

struct ClientHello {
  uint64_t send_bps = 0;
  uint64_t receive_bps = 0;
  std::string auth;
};

struct ClientRequest {
  bool udp = false;
  std::string host;
  uint16_t port = 0;
};

struct ServerResponse {
  bool ok = false;
  uint32_t udp_session_id = 0;
  std::string message;
};

// Each frame is written with one write.
std::vector<uint8_t> EncodeClientHello(const ClientHello& h);
std::vector<uint8_t> EncodeServerHello(const ServerHello& h);
std::vector<uint8_t> EncodeClientRequest(const ClientRequest& r);
std::vector<uint8_t> EncodeServerResponse(const ServerResponse& r);

// Each reader reads the fixed part, then the variable text when its length is not 0.
nc::Task<Result<ClientHello>> ReadClientHello(nc::Conn& c);
nc::Task<Result<ServerHello>> ReadServerHello(nc::Conn& c);
nc::Task<Result<ClientRequest>> ReadClientRequest(nc::Conn& c);
nc::Task<Result<ServerResponse>> ReadServerResponse(nc::Conn& c);

struct UdpMessage {
  uint32_t session_id = 0;
  std::string host;
  uint16_t port = 0;
  uint16_t msg_id = 0;
  uint8_t frag_id = 0;
  uint8_t frag_count = 1;
  std::vector<uint8_t> data;

  size_t HeaderSize() const { return 14 + host.size(); }
  size_t Size() const { return HeaderSize() + data.size(); }
};

std::vector<uint8_t> PackUdpMessage(const UdpMessage& m);
// Fails on a short datagram or when the declared data length is not exactly what remains.
Result<UdpMessage> UnpackUdpMessage(std::span<const uint8_t> datagram);

// `m` itself when it fits `max_size`, else fragments of it sharing `msg_id`. Fails when not even
// one data byte fits next to the header, or when more than 255 fragments would be needed.
Result<std::vector<UdpMessage>> FragmentUdpMessage(const UdpMessage& m, size_t max_size,
                                                   uint16_t msg_id);

// Joins fragments; one message is assembled at a time: a fragment of another message id drops
// the message in progress, so at most 255 fragments are held.
class Defragger {
 public:
  std::optional<UdpMessage> Feed(UdpMessage m);

 private:
  uint16_t msg_id_ = 0;
  uint8_t count_ = 0;
  std::vector<std::optional<UdpMessage>> frags_;
};

// "host:port" with brackets around a host that contains a colon.
std::string JoinHostPort(std::string_view host, uint16_t port);
// Splits "host:port" (an IPv6 host in brackets) and reads the port as a decimal 0-65535.
Result<std::pair<std::string, uint16_t>> SplitHostPort(std::string_view text);

}  // namespace tarsel::transport::hysteria
