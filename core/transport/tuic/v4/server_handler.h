#pragma once
// The version 4 side of one accepted QUIC connection (v5/server_handler_core.h): the streams,
// unidirectional streams and datagrams whose first byte is 4. It is authenticated by a shared
// 32-byte token, every Connect is answered with a Response, association ids have 32 bits and
// packets are never fragmented. The success Response goes out before the stream is handed on,
// so it precedes every relayed byte.
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/net/conn/conn.h"
#include "constant/tunnel.h"
#include "transport/quic/streams.h"
#include "transport/socks5/addr.h"
#include "transport/tuic/v4/command.h"
#include "transport/tuic/v4/udp_relay.h"
#include "transport/tuic/v5/server_handler_core.h"

namespace tarsel::transport::tuic::v4 {

using v5::kMaxPacketsAwaitingAuthentication;

struct ServerOption {
  std::function<common::net::conn::Task<Error>(common::net::conn::ConnPtr c, socks5::Addr target)>
      HandleTcpFn;
  std::function<common::net::conn::Task<Error>(socks5::Addr target, constant::UDPPacketPtr packet)>
      HandleUdpFn;
  std::vector<std::array<uint8_t, 32>> Tokens;
  size_t MaxUdpRelayPacketSize = 1500;
};

struct ServerWireV4 {
  using Option = ServerOption;
  using AssocId = uint32_t;
  using CommandHead = v4::CommandHead;
  using Authenticate = v4::Authenticate;
  using Connect = v4::Connect;
  using Packet = v4::Packet;
  using Dissociate = v4::Dissociate;
  // Packets are never fragmented: each is whole.
  struct Reassembler {
    std::optional<Packet> Feed(Packet p) { return p; }
  };
  static constexpr uint8_t kAuthenticate = v4::kAuthenticate;
  static constexpr uint8_t kPacket = v4::kPacket;
  static constexpr uint8_t kDissociate = v4::kDissociate;

  static constexpr auto ReadCommandHead = v4::ReadCommandHead;
  static constexpr auto ReadConnect = v4::ReadConnect;
  static constexpr auto ReadAuthenticateWithHead = v4::ReadAuthenticateWithHead;
  static constexpr auto ReadPacketWithHead = v4::ReadPacketWithHead;
  static constexpr auto ReadDissociateWithHead = v4::ReadDissociateWithHead;
  // A datagram must be a Packet: any other fails.
  static Result<std::optional<Packet>> DecodeDatagram(std::span<const uint8_t> datagram);
  // Any of the configured tokens passes; there is no user.
  static Result<v5::AuthDecision> CheckAuthenticate(quic::QuicStreams& streams,
                                                    const Option& option, const Authenticate& auth);
  // The success Response.
  static common::net::conn::Task<Error> AcceptConnect(common::net::conn::Conn& stream);
  static common::net::conn::Task<Error> HandleTcp(const Option& option,
                                                  common::net::conn::ConnPtr stream,
                                                  socks5::Addr target, const std::string&) {
    return option.HandleTcpFn(std::move(stream), std::move(target));
  }
  static common::net::conn::Task<Error> HandleUdp(const Option& option, socks5::Addr target,
                                                  constant::UDPPacketPtr packet,
                                                  const std::string&) {
    return option.HandleUdpFn(std::move(target), std::move(packet));
  }
  static constexpr auto SendUdpPayload = &v4::SendUdpPayload;
};

}  // namespace tarsel::transport::tuic::v4

namespace tarsel::transport::tuic::v5 {
extern template class ServerHandlerCore<v4::ServerWireV4>;
}  // namespace tarsel::transport::tuic::v5

namespace tarsel::transport::tuic::v4 {
using ServerHandler = v5::ServerHandlerCore<ServerWireV4>;
}  // namespace tarsel::transport::tuic::v4
