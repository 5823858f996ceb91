// A client (curl) reaches a local HTTP server through a loopback listener and the tunnel with
// a DIRECT-style proxy, and the statistics see the connection.
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "adapter/inbound/builders.h"
#include "common/net/conn/listener.h"
#include "tunnel/fakes_for_test.h"
#include "tunnel/statistic/tracker.h"
#include "tunnel/tunnel.h"

namespace tarsel::tunnel {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using asio::ip::tcp;

const std::string kBody(100000, 'b');

// Answers each request with kBody, once `release` says so (so the test can look at the live
// connection first).
asio::awaitable<void> ServeHttp(tcp::acceptor& acceptor, std::function<bool()> release) {
  for (;;) {
    tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      size_t n = co_await s.async_read_some(asio::buffer(buf), asio::use_awaitable);
      request.append(buf, n);
    }
    asio::steady_timer timer(s.get_executor());
    while (!release()) {
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(asio::use_awaitable);
    }
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) +
        "\r\nConnection: close\r\n\r\n" + kBody;
    co_await asio::async_write(s, asio::buffer(response), asio::use_awaitable);
    s.shutdown(tcp::socket::shutdown_send);
  }
}

// A fixed-target listener: every accepted connection goes to `target` through the tunnel.
asio::awaitable<void> ServeTunnel(conn::TcpListener& listener, std::vector<uint8_t> target,
                                  std::shared_ptr<Tunnel> t) {
  for (;;) {
    auto c = co_await listener.Accept();
    if (!c) co_return;
    auto [accepted, metadata] = adapter::inbound::NewSocket(target, *c, constant::TUNNEL);
    t->HandleTCPConn(accepted, metadata);
  }
}

std::string Curl(uint16_t port) {
  const std::string cmd =
      "curl -s --max-time 10 -o /dev/null -w '%{http_code} %{size_download}' http://127.0.0.1:" +
      std::to_string(port) + "/";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p))
    out.append(buf, n);
  pclose(p);
  return out;
}

TEST(TunnelE2ETest, CurlThroughTheTunnelIsLoggedCountedAndListed) {
  statistic::Manager manager;  // outlives the io_context and the relays still pending in it
  asio::io_context ioc;
  tcp::acceptor http(ioc, {asio::ip::address_v4::loopback(), 0});
  conn::TcpListener listener(tcp::acceptor(ioc, {asio::ip::address_v4::loopback(), 0}));
  const uint16_t http_port = http.local_endpoint().port();
  const std::vector<uint8_t> target = {1,
                                       127,
                                       0,
                                       0,
                                       1,
                                       static_cast<uint8_t>(http_port >> 8),
                                       static_cast<uint8_t>(http_port & 0xff)};

  auto t = std::make_shared<Tunnel>();
  t->SetManager(&manager);
  auto direct = testing::NewDirect();
  auto global = std::make_shared<testing::FakeProxy>("GLOBAL", constant::AdapterType::Selector);
  global->dial = direct->dial;
  t->UpdateProxies({{"DIRECT", direct}, {"GLOBAL", global}}, {});
  t->UpdateRules({std::make_shared<testing::FakeRule>(constant::RuleType::DstPort,
                                                      std::to_string(http_port), "DIRECT")},
                 {}, {});
  t->OnRunning();

  // While the server holds its answer, the connection is listed with its chain.
  std::atomic<bool> seen_live{false};
  nlohmann::ordered_json live;
  auto release = [&] {
    auto snapshot = manager.Snapshot();
    if (snapshot.Connections.empty()) return false;
    to_json(live, snapshot);
    seen_live = true;
    return true;
  };
  asio::co_spawn(ioc, ServeHttp(http, release), asio::detached);
  asio::co_spawn(ioc, ServeTunnel(listener, target, t), asio::detached);
  std::thread runner([&] { ioc.run(); });

  testing::LogLines logs;
  const uint16_t port = listener.LocalAddr().Port();
  EXPECT_EQ(Curl(port), "200 " + std::to_string(kBody.size()));
  const std::string rule_line = " --> 127.0.0.1:" + std::to_string(http_port) + " match DstPort(" +
                                std::to_string(http_port) + ") using DIRECT";
  logs.Lines(rule_line);
  EXPECT_TRUE(logs.Has("[TCP] 127.0.0.1:")) << "no TCP line";
  EXPECT_TRUE(logs.Has(rule_line));

  ASSERT_TRUE(seen_live);
  ASSERT_EQ(live["connections"].size(), 1u);
  EXPECT_EQ(live["connections"][0]["chains"], nlohmann::ordered_json::parse(R"(["DIRECT"])"));
  EXPECT_EQ(live["connections"][0]["rule"], "DstPort");

  // Once the relay has ended (curl may have its last bytes before the relay counts them),
  // the connection is gone from the list.
  for (int i = 0; i < 200 && !manager.Snapshot().Connections.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  nlohmann::ordered_json after;
  to_json(after, manager.Snapshot());
  EXPECT_TRUE(after["connections"].is_null());

  // The bytes of the exchange, then the same as the rate of the second they moved in.
  auto [up, down] = manager.Total();
  EXPECT_GT(up, 50);
  EXPECT_GT(down, static_cast<int64_t>(kBody.size()));
  manager.Tick();
  EXPECT_EQ(manager.Now(), std::make_pair(up, down));
  manager.Tick();
  EXPECT_EQ(manager.Now(), (std::pair<int64_t, int64_t>{0, 0}));

  // In global mode the line names GLOBAL instead of the rule.
  t->SetMode(Global);
  EXPECT_EQ(Curl(port), "200 " + std::to_string(kBody.size()));
  logs.Lines(" using GLOBAL");
  EXPECT_TRUE(logs.Has(" --> 127.0.0.1:" + std::to_string(http_port) + " using GLOBAL"));

  ioc.stop();
  runner.join();
}

}  // namespace
}  // namespace tarsel::tunnel
