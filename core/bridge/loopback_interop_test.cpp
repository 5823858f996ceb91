// Two thousand clients at once through the real core's mixed port, half SOCKS5 and half HTTP,
// to nginx on the same loopback, in six rounds: every one is served. The clients' source ports
// and the core's own ports towards nginx come from one ephemeral range, and the kernel gives a
// port to several sockets whose peers differ, so many a client has the port of one of the
// core's connections; the loopback detector must not take that client for a loop.
#include <array>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "bridge/test_client.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::bridge {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using nerovik::testing::FreePort;
using nerovik::testing::NginxServer;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using testing::CoreClient;
using testing::Json;

constexpr int kClients = 2000;
constexpr int kRounds = 6;
constexpr char kPage[] = "served-through-the-mixed-port";

// Sends `out` whole, then reads exactly `in`'s size; false on any error.
template <size_t N, size_t M>
asio::awaitable<bool> Exchange(tcp::socket& s, const std::array<uint8_t, N>& out,
                               std::array<uint8_t, M>& in) {
  boost::system::error_code ec;
  co_await asio::async_write(s, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  co_await asio::async_read(s, asio::buffer(in), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

// One request through the mixed port, by SOCKS5 or as an HTTP proxy request; true when nginx's
// page came back whole.
asio::awaitable<bool> FetchThrough(uint16_t mixed, uint16_t web, bool socks) {
  tcp::socket s(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  const tcp::endpoint proxy(asio::ip::address_v4::loopback(), mixed);
  co_await s.async_connect(proxy, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  const std::string host = "127.0.0.1:" + std::to_string(web);
  std::string request = "GET /page HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  if (socks) {
    const std::array<uint8_t, 3> hello{5, 1, 0};
    std::array<uint8_t, 2> method{};
    const bool greeted = co_await Exchange(s, hello, method);
    if (!greeted || method[1] != 0) co_return false;
    const std::array<uint8_t, 10> connect{
        5, 1, 0, 1, 127, 0, 0, 1, static_cast<uint8_t>(web >> 8), static_cast<uint8_t>(web & 0xff)};
    std::array<uint8_t, 10> reply{};
    const bool connected = co_await Exchange(s, connect, reply);
    if (!connected || reply[1] != 0) co_return false;
  } else {
    request =
        "GET http://" + host + "/page HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  }
  co_await asio::async_write(s, asio::buffer(request),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  std::string response;
  co_await asio::async_read(s, asio::dynamic_buffer(response),
                            asio::redirect_error(asio::use_awaitable, ec));
  co_return response.starts_with("HTTP/1.1 200") && response.ends_with(std::string(kPage) + "\n");
}

// Starts every client at once and counts those served; a client still waiting after a minute
// counts as failed.
int ServedInOneRound(uint16_t mixed, uint16_t web) {
  asio::io_context ioc;
  int served = 0;
  for (int i = 0; i < kClients; ++i) {
    asio::co_spawn(ioc, FetchThrough(mixed, web, i % 2 == 0),
                   [&served](std::exception_ptr e, bool ok) {
                     if (!e && ok) ++served;
                   });
  }
  ioc.run_for(std::chrono::seconds(60));
  return served;
}

TEST(LoopbackDetectorInterop, EveryClientOfTheMixedPortIsServedWhateverItsSourcePort) {
  NginxServer nginx(
      {.locations = "location = /page { return 200 \"" + std::string(kPage) + "\\n\"; }",
       .events = "worker_connections 8192;"});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  TempDir home("nv-loopback-home");
  CoreClient core(NEROVIK_CORE_PATH);
  ASSERT_TRUE(core.Connected()) << "the core did not connect";
  ASSERT_EQ(core.Call("initDrayl", Json{{"home-dir", home.Path()}}.dump()), true);
  const uint16_t mixed = FreePort();
  const Json config{{"mixed-port", mixed},
                    {"mode", "rule"},
                    {"log-level", "error"},
                    {"rule", Json::array({"MATCH,DIRECT"})}};
  ASSERT_EQ(core.Call("setupConfig", Json{{"config", config}}.dump()), "");
  ASSERT_EQ(core.Call("startListener"), true);
  ASSERT_TRUE(WaitTcpListening(mixed));

  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(ServedInOneRound(mixed, nginx.Port()), kClients) << "round " << round;
  }
}

}  // namespace
}  // namespace tarsel::bridge
