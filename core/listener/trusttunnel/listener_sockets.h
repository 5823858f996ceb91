#pragma once
// The sockets of a TrustTunnel listener: TCP sockets (TLS, then HTTP/1.1 or HTTP/2) and UDP
// sockets each served by a QUIC server (HTTP/3), reported TCP first and closed together.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "component/listen/listen_config.h"
#include "component/listen/run_on.h"
#include "listener/sockets/tcp_servers.h"
#include "transport/quic/server.h"

namespace tarsel::listener::trusttunnel {

class ListenerSockets {
 public:
  // Runs on the connection's executor with every connection whose handshake is done.
  using OnQuic = std::function<void(std::shared_ptr<transport::quic::QuicConn>)>;

  ~ListenerSockets() { Close(); }

  sockets::TcpServers& Tcp() { return tcp_; }
  // Binds a UDP socket on each of `addresses` and serves QUIC on it. The first failure is
  // returned; the sockets opened so far stay until Close.
  Error ListenQuic(common::net::conn::Executor ex, const component::listen::ListenConfig& lc,
                   const std::vector<std::string>& addresses,
                   transport::quic::ConnectionConfig config,
                   transport::quic::Connection::ServerTls tls, OnQuic on_quic);

  std::vector<common::net::conn::Addr> AddrList() const;
  // Idempotent; the last close error.
  Error Close();

 private:
  struct QuicSocket {
    component::listen::Strand strand;
    std::shared_ptr<transport::quic::Server> server;
    common::net::conn::Addr addr;
  };
  sockets::TcpServers tcp_;
  std::vector<QuicSocket> quic_;
};

}  // namespace tarsel::listener::trusttunnel
