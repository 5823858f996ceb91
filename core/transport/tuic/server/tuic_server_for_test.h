/*
 * Starts a real server on a loopback port chosen by the system and records in a TuicSeen what its
 * handlers are given. StartTuicServer binds the socket, builds the options of both versions around
 * the same two handlers, and starts the accept loop on the caller's executor. The handlers hold
 * the TuicSeen by reference, so it must outlive the server and its connections. The socket, QUIC
 * and TLS helpers are shared with the client side of a test, so that both ends agree.
 */
#pragma once
// A TUIC server on loopback for tests: one version 5 user and one version 4 token
// (kTestToken), a TCP handler that echoes and a UDP handler that answers every packet, with
// what the handlers saw.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>

#include "common/net/conn/udp_conn.h"
#include "transport/quic/connection_pair_for_test.h"
#include "transport/tuic/server/server.h"

namespace tarsel::transport::tuic::testing {

namespace asio = boost::asio;
namespace nc = common::net::conn;

// Its text form, as handlers receive it, is 01020304-0506-0708-090a-0b0c0d0e0f10.
inline const v5::Uuid kTestUser = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
inline constexpr const char* kTestToken = "v4 secret";

// Binds to port 0, for which the system picks a free port, so tests running at the same time do
// not collide. The caller reads the real port from the socket.
inline std::shared_ptr<nc::UdpConn> TuicTestSocket(nc::Executor ex) {
  asio::ip::udp::socket socket(ex, {asio::ip::address_v4::loopback(), 0});
  return std::make_shared<nc::UdpConn>(std::move(socket));
}

// What the server's handlers saw.
struct TuicSeen {
  std::vector<std::string> tcp_targets;
  std::vector<std::string> users;
  std::vector<std::pair<std::string, size_t>> udp;  // target, payload size
  // Kept alive after the handler has returned, so that a test can still write a reply through them
  // later.
  std::vector<constant::UDPPacketPtr> packets;
};

struct TestServer {
  std::shared_ptr<Server> server;
  uint16_t port = 0;
};

inline quic::ConnectionConfig TuicTestQuicConfig() {
  quic::ConnectionConfig config;
  // QUIC datagrams are usable only towards a peer that announced a size for them, so both client
  // and server need this value.
  config.max_datagram_frame_size = 1500;
  return config;
}

inline component::ca::TLSConfigPtr TuicTestClientTls() {
  auto tls = std::make_shared<component::ca::TLSConfig>();
  tls->ServerName = "tuic.test";
  // Must share a protocol with the list given to the listener, or the handshake fails.
  tls->NextProtos = {"h3"};
  tls->InsecureSkipVerify = true;
  return tls;
}

// A server with one user (kTestUser, "secret") whose TCP handler echoes and whose UDP handler
// answers every packet with `reply_size` bytes from 192.0.2.53:53.
inline nc::Task<TestServer> StartTuicServer(TuicSeen& seen, std::chrono::milliseconds auth_timeout,
                                            size_t reply_size = 3000) {
  auto ex = co_await asio::this_coro::executor;
  auto server_pc = TuicTestSocket(ex);
  const uint16_t port = server_pc->LocalAddr().Port();
  auto listener =
      quic::Server::Listen(server_pc, TuicTestQuicConfig(), {quic::TestCredential(), {"h3"}});
  auto v5_option = std::make_shared<v5::ServerOption>();
  v5_option->Users[kTestUser] = "secret";
  // Records the call and returns at once; the echo goes on in a coroutine of its own, which keeps
  // the connection alive through its captured pointer.
  v5_option->HandleTcpFn = [&seen, ex](nc::ConnPtr c, socks5::Addr target,
                                       std::string user) -> nc::Task<Error> {
    seen.tcp_targets.push_back(target.String());
    seen.users.push_back(user);
    asio::co_spawn(
        ex,
        [c]() -> nc::Task<void> {
          std::vector<uint8_t> buf(4096);
          for (;;) {
            nc::IoResult r = co_await c->Read(buf);
            // Data is echoed before the error is examined, since the last read may carry both.
            if (r.n) (void)co_await c->Write(std::span(buf).first(r.n));
            if (r.err) break;
          }
          c->Close();
        },
        asio::detached);
    co_return Error{};
  };
  v5_option->HandleUdpFn = [&seen, reply_size](socks5::Addr target, constant::UDPPacketPtr p,
                                               std::string user) -> nc::Task<Error> {
    // Recorded before the reply is written, so the packet counts even when WriteBack fails.
    seen.udp.emplace_back(target.String(), p->Data().size());
    seen.users.push_back(user);
    seen.packets.push_back(p);
    std::vector<uint8_t> reply(reply_size, 'r');
    const nc::Addr from = nc::Addr::Udp(asio::ip::make_address("192.0.2.53"), 53);
    Result<size_t> n = co_await p->WriteBack(reply, from);
    co_return n ? Error{} : n.error();
  };
  auto v4_option = std::make_shared<v4::ServerOption>();
  v4_option->Tokens.push_back(v4::GenTKN(kTestToken));
  // Version 4 has tokens but no users, so the fixed name "v4" is passed where version 5 gives the
  // UUID. The handler is copied, which makes the two options independent of each other.
  v4_option->HandleTcpFn = [tcp = v5_option->HandleTcpFn](nc::ConnPtr c, socks5::Addr target) {
    return tcp(std::move(c), std::move(target), "v4");
  };
  v4_option->HandleUdpFn = [udp = v5_option->HandleUdpFn](socks5::Addr target,
                                                          constant::UDPPacketPtr p) {
    return udp(std::move(target), std::move(p), "v4");
  };
  ServerOption option;
  option.V5 = v5_option;
  option.V4 = v4_option;
  option.AuthenticationTimeout = auth_timeout;
  TestServer t{Server::New(option, listener), port};
  // Runs beside the caller until the listener closes, and its final error is dropped. The socket
  // is already bound, so a client may dial as soon as this function returns.
  asio::co_spawn(ex, t.server->Serve(), asio::detached);
  co_return t;
}

}  // namespace tarsel::transport::tuic::testing
