#pragma once
// The ShadowQUIC server on one QUIC listener: every stream a client opens carries one command;
// TCP requests and UDP packets go to the listener's callbacks with the JLS user of the
// connection, extension streams are answered here. Everything of one connection runs on its
// executor.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "constant/tunnel.h"
#include "transport/quic/server.h"
#include "transport/shadowquic/brutal.h"
#include "transport/shadowquic/codec.h"

namespace tarsel::transport::shadowquic {

struct ServerOption {
  // Called with the JLS user of the connection (empty: none). Takes the stream over when it
  // returns no error.
  std::function<nc::Task<Error>(nc::ConnPtr, Addr, std::string user)> HandleTcpFn;
  std::function<nc::Task<Error>(Addr, constant::UDPPacketPtr, std::string user)> HandleUdpFn;
  std::string CongestionController;
  ServerBrutalSettings Brutal;
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  static std::shared_ptr<Server> New(ServerOption option, std::shared_ptr<quic::Server> listener);

  // Accepts until the listener closes; returns its error.
  nc::Task<Error> Serve();
  nc::Task<void> Close();

 private:
  Server(ServerOption option, std::shared_ptr<quic::Server> listener)
      : option_(std::move(option)), listener_(std::move(listener)) {}

  ServerOption option_;
  std::shared_ptr<quic::Server> listener_;
};

}  // namespace tarsel::transport::shadowquic
