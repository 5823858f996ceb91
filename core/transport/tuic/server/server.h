#pragma once
// The TUIC server on one QUIC listener: every accepted connection gets a handler per enabled
// version (4 and 5 share the port), its streams, unidirectional streams and datagrams go to the
// handler of their first byte, and a connection that has not authenticated when
// AuthenticationTimeout has passed is closed. Everything of one connection runs on its executor.
#include <chrono>
#include <memory>
#include <string>

#include "common/net/conn/conn.h"
#include "transport/quic/server.h"
#include "transport/tuic/v4/server_handler.h"
#include "transport/tuic/v5/server_handler.h"

namespace tarsel::transport::tuic {

struct ServerOption {
  // Version 5 users and the handlers; no users: version 5 is off.
  std::shared_ptr<const v5::ServerOption> V5;
  // Version 4 tokens and the handlers; no tokens: version 4 is off.
  std::shared_ptr<const v4::ServerOption> V4;
  std::string CongestionController;
  int64_t CWND = 0;
  std::string BBRProfile;
  std::chrono::milliseconds AuthenticationTimeout{1000};
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  static std::shared_ptr<Server> New(ServerOption option, std::shared_ptr<quic::Server> listener);

  // Accepts until the listener closes; returns its error.
  common::net::conn::Task<Error> Serve();
  // Closes the listener (connections still open are closed with it).
  common::net::conn::Task<void> Close();

 private:
  Server(ServerOption option, std::shared_ptr<quic::Server> listener)
      : option_(std::move(option)), listener_(std::move(listener)) {}
  common::net::conn::Task<void> Handle(std::shared_ptr<quic::QuicConn> conn);

  ServerOption option_;
  std::shared_ptr<quic::Server> listener_;
};

}  // namespace tarsel::transport::tuic
