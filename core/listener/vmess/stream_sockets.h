#pragma once
// The listening sockets of a stream server that listens over TCP or, with mKCP, over UDP: the
// TCP servers of every address, or one mKCP listener per address whose conversations are its
// streams; with mekya, the TCP servers and the one mekya transport they all serve. Reported
// and closed together, in listen order.
#include <memory>
#include <string>
#include <vector>

#include "listener/sockets/listener_start.h"
#include "listener/sockets/tcp_servers.h"
#include "transport/mekya/server.h"
#include "transport/mkcp/config.h"
#include "transport/mkcp/listener.h"

namespace tarsel::listener::vmess {

class StreamSockets : public sockets::TcpServers {
 public:
  // Opens a UDP socket on each of `addresses` with the mKCP transport on it; every
  // conversation goes to `on_accept` on its socket's executor. The first failure closes what
  // was opened and is returned.
  Error ListenMkcpEach(const sockets::ListenerStart& start,
                       const std::vector<std::string>& addresses,
                       const transport::mkcp::Config& cfg,
                       const sockets::TcpServer::OnAccept& on_accept);

  // Runs the mekya transport for the TCP servers this listener opens: its HTTP handler serves
  // every secured connection, and each mKCP stream it accepts goes to `on_stream` on its
  // executor; closed with the sockets.
  Result<std::shared_ptr<transport::mekya::Listener>> StartMekya(
      const sockets::ListenerStart& start, const transport::mekya::Config& cfg,
      const sockets::TcpServer::OnAccept& on_stream);

  std::vector<common::net::conn::Addr> AddrList() const;
  Error Close();

 private:
  std::vector<std::shared_ptr<transport::mkcp::Listener>> mkcp_;
  // Keep each mKCP socket counted on the context it runs on.
  std::vector<std::shared_ptr<void>> places_;
  std::shared_ptr<transport::mekya::Listener> mekya_;
};

}  // namespace tarsel::listener::vmess
