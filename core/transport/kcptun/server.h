#pragma once
// Server: the kcptun server. Accepts KCP sessions on one packet connection (a session per
// sender address), puts the compression layer and a multiplexer session on each, and hands
// every stream the peer opens to a handler.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/net/conn/packet_conn.h"
#include "transport/kcptun/config.h"
#include "transport/kcptun/packet_crypt.h"

namespace tarsel::transport::kcptun {

class KcpConn;

class Server {
 public:
  explicit Server(Config config);

  const Config& Settings() const { return config_; }
  // Runs until reading `pc` fails and returns that error; the sessions it accepted are closed
  // then. `pc` stays open: it belongs to the caller. Streams reach `handler` on `pc`'s
  // executor; the handler must not wait.
  Task<Error> Serve(conn::PacketConnPtr pc, std::function<void(conn::ConnPtr)> handler);

 private:
  // The conversation of a new sender's first datagram, when it is a readable KCP packet.
  std::optional<uint32_t> FirstConv(std::span<const uint8_t> datagram) const;

  Config config_;
  PacketCryptPtr crypt_;
};

}  // namespace tarsel::transport::kcptun
