#pragma once
// The version 5 side of one accepted QUIC connection (server_handler_core.h): the streams,
// unidirectional streams and datagrams whose first byte is 5. An Authenticate names a user by
// UUID and proves the password with the connection's exporter token; packets may come in
// fragments.
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/net/conn/conn.h"
#include "constant/tunnel.h"
#include "transport/quic/streams.h"
#include "transport/socks5/addr.h"
#include "transport/tuic/v5/fragment.h"
#include "transport/tuic/v5/server_handler_core.h"
#include "transport/tuic/v5/token.h"
#include "transport/tuic/v5/udp_relay.h"

namespace tarsel::transport::tuic::v5 {

struct ServerOption {
  // A proxied stream for `target`; on success it owns the connection. `in_user` is the
  // authenticated user's UUID text.
  std::function<common::net::conn::Task<Error>(common::net::conn::ConnPtr c, socks5::Addr target,
                                               std::string in_user)>
      HandleTcpFn;
  // One complete UDP packet for `target`, with its way back.
  std::function<common::net::conn::Task<Error>(socks5::Addr target, constant::UDPPacketPtr packet,
                                               std::string in_user)>
      HandleUdpFn;
  std::map<Uuid, std::string> Users;
  size_t MaxUdpRelayPacketSize = kMaxFragmentPayload;
};

struct ServerWireV5 {
  using Option = ServerOption;
  using AssocId = uint16_t;
  using CommandHead = v5::CommandHead;
  using Authenticate = v5::Authenticate;
  using Connect = v5::Connect;
  using Packet = v5::Packet;
  using Dissociate = v5::Dissociate;
  using Reassembler = DeFragger;
  static constexpr uint8_t kAuthenticate = v5::kAuthenticate;
  static constexpr uint8_t kPacket = v5::kPacket;
  static constexpr uint8_t kDissociate = v5::kDissociate;

  static constexpr auto ReadCommandHead = v5::ReadCommandHead;
  static constexpr auto ReadConnect = v5::ReadConnect;
  static constexpr auto ReadAuthenticateWithHead = v5::ReadAuthenticateWithHead;
  static constexpr auto ReadPacketWithHead = v5::ReadPacketWithHead;
  static constexpr auto ReadDissociateWithHead = v5::ReadDissociateWithHead;
  // A datagram of another command than Packet is passed over.
  static Result<std::optional<Packet>> DecodeDatagram(std::span<const uint8_t> datagram);
  // The user is the UUID's text (the nil UUID's when the check fails).
  static Result<AuthDecision> CheckAuthenticate(quic::QuicStreams& streams, const Option& option,
                                                const Authenticate& auth);
  // A Connect is not answered.
  static common::net::conn::Task<Error> AcceptConnect(common::net::conn::Conn& stream);
  static common::net::conn::Task<Error> HandleTcp(const Option& option,
                                                  common::net::conn::ConnPtr stream,
                                                  socks5::Addr target, const std::string& user) {
    return option.HandleTcpFn(std::move(stream), std::move(target), user);
  }
  static common::net::conn::Task<Error> HandleUdp(const Option& option, socks5::Addr target,
                                                  constant::UDPPacketPtr packet,
                                                  const std::string& user) {
    return option.HandleUdpFn(std::move(target), std::move(packet), user);
  }
  static constexpr auto SendUdpPayload = &v5::SendUdpPayload;
};

extern template class ServerHandlerCore<ServerWireV5>;
using ServerHandler = ServerHandlerCore<ServerWireV5>;

}  // namespace tarsel::transport::tuic::v5
