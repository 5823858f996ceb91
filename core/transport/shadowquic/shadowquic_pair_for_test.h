#pragma once
// A ShadowQUIC server with JLS on loopback UDP and a client dialling it, for tests: the server's
// callbacks are the test's, the client proves "alice".
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <memory>

#include "common/net/conn/udp_conn.h"
#include "transport/quic/connection_pair_for_test.h"
#include "transport/quic/quic_conn.h"
#include "transport/shadowquic/client.h"
#include "transport/shadowquic/jls_quic.h"
#include "transport/shadowquic/server.h"

namespace tarsel::transport::shadowquic {

inline quic::ConnectionConfig ShadowQuicTestConfig() {
  quic::ConnectionConfig c;
  c.max_datagram_frame_size = 1400;
  c.max_streams_bidi = 1024;
  c.max_streams_uni = 1024;
  return c;
}

inline std::shared_ptr<nc::UdpConn> ShadowQuicTestSocket(nc::Executor ex) {
  boost::asio::ip::udp::socket socket(ex, {boost::asio::ip::address_v4::loopback(), 0});
  return std::make_shared<nc::UdpConn>(std::move(socket));
}

struct ShadowQuicTestServer {
  std::shared_ptr<Server> server;
  nc::Addr addr;
};

// Serves on the caller's executor until the server is closed.
inline ShadowQuicTestServer StartShadowQuicTestServer(nc::Executor ex, ServerOption option) {
  auto pc = ShadowQuicTestSocket(ex);
  const nc::Addr addr =
      nc::Addr::Udp(boost::asio::ip::address_v4::loopback(), pc->LocalAddr().Port());
  quic::Connection::ServerTls tls{quic::TestCredential(),
                                  {"h3"},
                                  nullptr,
                                  NewJlsHelloCheck({{"alice", "alice-secret"}}, "sq.test")};
  auto listener = quic::Server::Listen(pc, ShadowQuicTestConfig(), tls);
  auto server = Server::New(std::move(option), listener);
  boost::asio::co_spawn(
      ex, [server]() -> nc::Task<void> { (void)co_await server->Serve(); }, boost::asio::detached);
  return {server, addr};
}

inline DialFunc ShadowQuicTestDial(nc::Executor ex, nc::Addr server, std::string password) {
  return [ex, server, password]() -> nc::Task<Result<std::shared_ptr<quic::QuicConn>>> {
    auto tls = std::make_shared<component::ca::TLSConfig>();
    tls->ServerName = "sq.test";
    tls->NextProtos = {"h3"};
    quic::ConnectionConfig config = ShadowQuicTestConfig();
    config.hello_proof = NewJlsHelloProof({"alice", password});
    auto conn = co_await quic::QuicConn::Dial(ShadowQuicTestSocket(ex), server, config, tls,
                                              nc::Clock::now() + std::chrono::seconds(3));
    co_return conn;
  };
}

}  // namespace tarsel::transport::shadowquic
