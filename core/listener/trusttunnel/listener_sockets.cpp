#include "listener/trusttunnel/listener_sockets.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "common/sockopt/sockopt.h"
#include "log/log.h"

namespace tarsel::listener::trusttunnel {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace quic = transport::quic;

namespace {

conn::Task<void> AcceptQuic(std::shared_ptr<quic::Server> server, ListenerSockets::OnQuic on_quic) {
  for (;;) {
    auto c = co_await server->Accept();
    if (!c) co_return;
    on_quic(*c);
  }
}

// The task holds the server until its close is done.
conn::Task<void> CloseQuic(std::shared_ptr<quic::Server> server) {
  co_await server->Close();
}

}  // namespace

Error ListenerSockets::ListenQuic(conn::Executor ex, const component::listen::ListenConfig& lc,
                                  const std::vector<std::string>& addresses,
                                  quic::ConnectionConfig config, quic::Connection::ServerTls tls,
                                  OnQuic on_quic) {
  for (const std::string& address : addresses) {
    auto strand = asio::make_strand(ex);
    auto socket = lc.ListenPacket(strand, "udp", address);
    if (!socket) return socket.error();
    if (Error err = common::sockopt::UDPReuseaddr(**socket))
      log::Warnln("Failed to Reuse UDP Address: %s", err);
    const conn::Addr addr = (*socket)->LocalAddr();
    auto server = quic::Server::Listen(*socket, config, tls);
    quic_.push_back({strand, server, addr});
    asio::co_spawn(strand, AcceptQuic(server, on_quic), asio::detached);
  }
  return {};
}

std::vector<conn::Addr> ListenerSockets::AddrList() const {
  std::vector<conn::Addr> out = tcp_.AddrList();
  for (const auto& q : quic_)
    out.push_back(q.addr);
  return out;
}

Error ListenerSockets::Close() {
  Error err = tcp_.Close();
  // The socket belongs to its strand: the server closes it there, with its connections, and
  // the port is free on return.
  for (const auto& q : quic_)
    component::listen::FinishOn(q.strand, CloseQuic(q.server));
  quic_.clear();
  return err;
}

}  // namespace tarsel::listener::trusttunnel
