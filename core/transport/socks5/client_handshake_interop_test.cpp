// The SOCKS5 client opening against Debian's microsocks with user and password, carrying
// bytes to an echo server behind it.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "support/echo_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "transport/socks5/client_handshake.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::socks5 {
namespace {
namespace asio = boost::asio;
namespace conn = common::net::conn;
using asio::ip::tcp;

// Opens the proxy connection, runs the handshake and echoes a message; gives the handshake
// error or the text that came back.
Task<std::string> EchoThrough(uint16_t proxy, uint16_t echo, User user) {
  auto raw = co_await conn::DialTcp(tcp::endpoint(asio::ip::address_v4::loopback(), proxy));
  if (!raw) co_return "dial: " + raw.error().text();
  (*raw)->SetDeadline(conn::Clock::now() + std::chrono::seconds(10));
  auto target = ParseAddr("127.0.0.1:" + std::to_string(echo));
  auto shake = co_await ClientHandshake(**raw, target->view(), Command::kConnect, user);
  if (shake.err) co_return shake.err.text();
  std::string msg = "hello through socks";
  std::vector<uint8_t> out(msg.begin(), msg.end());
  auto w = co_await (*raw)->Write(out);
  if (w.err) co_return w.err.text();
  std::vector<uint8_t> back(msg.size());
  Error err = co_await ReadFull(**raw, back);
  (*raw)->Close();
  if (err) co_return err.text();
  co_return std::string(back.begin(), back.end());
}

TEST(Socks5ClientInterop, MicrosocksWithUserAndPassword) {
  nerovik::testing::EchoServer echo;
  const uint16_t port = nerovik::testing::FreePort();
  nerovik::testing::PeerProcess server({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port),
                                        "-u", "alice", "-P", "wonderland"});
  ASSERT_TRUE(server.WaitListening(port));
  asio::io_context ioc;
  EXPECT_EQ(conn::RunTask(ioc, EchoThrough(port, echo.Port(), {"alice", "wonderland"})),
            "hello through socks");
  EXPECT_EQ(conn::RunTask(ioc, EchoThrough(port, echo.Port(), {"alice", "wrong"})),
            "rejected username/password");
}

}  // namespace
}  // namespace tarsel::transport::socks5
