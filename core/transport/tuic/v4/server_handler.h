#pragma once
// The version 4 side of one accepted QUIC connection: as version 5 (see v5/server_handler.h),
// but authenticated by a shared 32-byte token, every Connect answered with a Response, 32-bit
// association ids and no fragments. The success Response goes out before the stream is handed
// on, so it precedes every relayed byte.
#include <array>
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
#include "transport/tuic/v4/command.h"
#include "transport/tuic/v4/udp_relay.h"

namespace tarsel::transport::tuic::v4 {

// Packets held for the authentication per connection; later ones are dropped until it comes.
inline constexpr size_t kMaxPacketsAwaitingAuthentication = 64;

struct ServerOption {
  std::function<common::net::conn::Task<Error>(common::net::conn::ConnPtr c, socks5::Addr target)>
      HandleTcpFn;
  std::function<common::net::conn::Task<Error>(socks5::Addr target, constant::UDPPacketPtr packet)>
      HandleUdpFn;
  std::vector<std::array<uint8_t, 32>> Tokens;
  size_t MaxUdpRelayPacketSize = 1500;
};

class ServerHandler : public std::enable_shared_from_this<ServerHandler> {
 public:
  ServerHandler(std::shared_ptr<const ServerOption> option,
                std::shared_ptr<quic::QuicStreams> streams, std::string conn_uuid);

  bool AuthOk() const { return auth_ok_; }
  // A bidirectional stream (its first byte is 4 and still unread).
  common::net::conn::Task<Error> HandleStream(common::net::conn::ConnPtr stream);
  common::net::conn::Task<Error> HandleUniStream(common::net::conn::Conn& stream);
  common::net::conn::Task<Error> HandleMessage(std::vector<uint8_t> datagram);
  void HandleTimeout();

 private:
  void Decide(bool ok, uint64_t code, std::string reason);
  common::net::conn::Task<bool> WaitAuth();
  common::net::conn::Task<Error> ProcessPacket(Packet p, UdpRelayMode mode);

  std::shared_ptr<const ServerOption> option_;
  std::shared_ptr<quic::QuicStreams> streams_;
  std::string conn_uuid_;
  bool decided_ = false;
  size_t packets_awaiting_auth_ = 0;
  bool auth_ok_ = false;
  common::net::conn::Waiters auth_decided_;
  // Association id to the flag a Dissociate sets.
  std::map<uint32_t, std::shared_ptr<bool>> udp_inputs_;
};

}  // namespace tarsel::transport::tuic::v4
