#pragma once
// The version 5 side of one accepted QUIC connection. The dispatcher hands it every stream,
// unidirectional stream and datagram whose first byte is 5, and the authentication time-out.
// The first Authenticate or the time-out decides once; until then streams and packets wait.
// A failed check closes the connection with 0xfffffff1 "AuthenticationFailed", the time-out
// with 0xfffffff2 "AuthenticationTimeout". Everything runs on the connection's executor.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"
#include "constant/tunnel.h"
#include "transport/quic/streams.h"
#include "transport/socks5/addr.h"
#include "transport/tuic/v5/fragment.h"
#include "transport/tuic/v5/token.h"
#include "transport/tuic/v5/udp_relay.h"

namespace tarsel::transport::tuic::v5 {

inline constexpr uint64_t kAuthenticationFailedCode = 0xfffffff1;
inline constexpr uint64_t kAuthenticationTimeoutCode = 0xfffffff2;
// Packets held for the authentication per connection; later ones are dropped until it comes.
inline constexpr size_t kMaxPacketsAwaitingAuthentication = 64;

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

class ServerHandler : public std::enable_shared_from_this<ServerHandler> {
 public:
  // `conn_uuid` names the connection in the source addresses of its UDP packets.
  ServerHandler(std::shared_ptr<const ServerOption> option,
                std::shared_ptr<quic::QuicStreams> streams, std::string conn_uuid);

  bool AuthOk() const { return auth_ok_; }
  // A bidirectional stream (its first byte is 5 and still unread).
  common::net::conn::Task<Error> HandleStream(common::net::conn::ConnPtr stream);
  // A unidirectional stream (first byte 5, unread).
  common::net::conn::Task<Error> HandleUniStream(common::net::conn::Conn& stream);
  // One QUIC datagram whose first byte is 5.
  common::net::conn::Task<Error> HandleMessage(std::vector<uint8_t> datagram);
  // The time-out passed with no version authenticated.
  void HandleTimeout();

 private:
  struct UdpInput {
    std::shared_ptr<bool> write_closed = std::make_shared<bool>(false);
    DeFragger defragger;
  };

  common::net::conn::Task<Error> Authenticate(const v5::Authenticate& auth);
  // Waits for the decision; true when authenticated.
  common::net::conn::Task<bool> WaitAuth();
  void Decide(bool ok, uint64_t code, std::string reason, std::string user);
  common::net::conn::Task<Error> ProcessPacket(Packet p, UdpRelayMode mode);

  std::shared_ptr<const ServerOption> option_;
  std::shared_ptr<quic::QuicStreams> streams_;
  std::string conn_uuid_;
  bool decided_ = false;
  size_t packets_awaiting_auth_ = 0;
  bool auth_ok_ = false;
  std::string auth_user_;
  common::net::conn::Waiters auth_decided_;
  std::map<uint16_t, std::shared_ptr<UdpInput>> udp_inputs_;
};

}  // namespace tarsel::transport::tuic::v5
