#pragma once
// The sockets of a mieru listener: TCP servers for the TCP transport, one UDP socket with its
// client-address table for each listen address of the UDP transport. Reported and closed
// together.
#include <memory>
#include <string>
#include <vector>

#include "listener/sockets/tcp_servers.h"
#include "transport/mieru/datagram_peers.h"

namespace tarsel::listener::mieru {

class MieruSockets {
 public:
  // The TCP transport (what ListenForHandshakes calls).
  Error ListenEach(common::net::conn::Executor ex, const component::listen::ListenConfig& lc,
                   const std::vector<std::string>& addresses,
                   const sockets::TcpServer::OnAccept& on_accept,
                   sockets::TcpServer::Opening opening,
                   const sockets::TcpServers::AfterBind& after_bind = nullptr) {
    return tcp_.ListenEach(ex, lc, addresses, on_accept, opening, after_bind);
  }
  // The UDP transport: a socket on each of `addresses`, each on a strand of its own, whose
  // client addresses go to `on_peer`. The first failure closes what was opened.
  Error ListenEachUdp(common::net::conn::Executor ex, const component::listen::ListenConfig& lc,
                      const std::vector<std::string>& addresses,
                      const transport::mieru::DatagramPeers::OnPeer& on_peer);

  std::vector<common::net::conn::Addr> AddrList() const;
  Error Close();

 private:
  sockets::TcpServers tcp_;
  std::vector<std::shared_ptr<transport::mieru::DatagramPeers>> udp_;
};

}  // namespace tarsel::listener::mieru
