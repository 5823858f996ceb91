// Real clients (openssl s_client, curl) connect to a loopback listener whose connections go
// through the dispatcher; the name each client sends must come out of the sniff.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "component/sniffer/dispatcher.h"
#include "log/log.h"

namespace tarsel::component::sniffer {
namespace {
namespace asio = boost::asio;
using common::net::conn::Task;
namespace cs = constant::sniffer;

// Accepts one connection on a free loopback port, runs `client` (a bash command in which PORT
// stands for the port) beside it, and returns the metadata after TCPSniff.
constant::Metadata SniffClient(Dispatcher& d, const std::string& client, uint16_t dst_port) {
  asio::io_context ioc;
  constant::Metadata m;
  m.SrcIP = asio::ip::make_address("127.0.0.1");
  m.DstIP = asio::ip::make_address("127.0.0.1");
  m.DstPort = dst_port;
  std::thread runner;
  common::net::conn::RunTask(ioc, [&]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::acceptor acceptor(ex, {asio::ip::address_v4::loopback(), 0});
    std::string cmd = client;
    const std::string port = std::to_string(acceptor.local_endpoint().port());
    for (size_t at; (at = cmd.find("PORT")) != std::string::npos;)
      cmd.replace(at, 4, port);
    cmd = "bash -c '" + cmd + "' >/dev/null 2>&1";
    runner = std::thread([cmd] { (void)std::system(cmd.c_str()); });
    asio::ip::tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
    auto conn =
        common::net::NewBufferedConn(std::make_shared<common::net::conn::TcpConn>(std::move(s)));
    co_await d.TCPSniff(conn, m);
    conn->Close();
  }());
  runner.join();
  return m;
}

std::shared_ptr<Dispatcher> AllSniffers() {
  Config config;
  config.Enable = true;
  config.ParsePureIp = true;
  config.Sniffers[cs::TLS] = {true, {}};
  config.Sniffers[cs::HTTP] = {true, {}};
  return NewDispatcher(config).first;
}

TEST(SnifferInterop, OpenSSLClientHello) {
  auto d = AllSniffers();
  auto m = SniffClient(*d, "openssl s_client -connect 127.0.0.1:PORT -servername a.test </dev/null",
                       443);
  EXPECT_EQ(m.Host, "a.test");
}

TEST(SnifferInterop, CurlHTTP2PriorKnowledgeAndHTTP1) {
  auto d = AllSniffers();
  auto h2 = SniffClient(
      *d,
      "curl -s -m 5 --http2-prior-knowledge http://h2.test:PORT/ --resolve h2.test:PORT:127.0.0.1",
      80);
  EXPECT_EQ(h2.Host, "h2.test");
  auto h1 = SniffClient(*d, "curl -s -m 5 -H \"Host: h1.test\" http://127.0.0.1:PORT/", 80);
  EXPECT_EQ(h1.Host, "h1.test");
}

TEST(SnifferInterop, SixSilentClientsThenSkip) {
  Config config;
  config.ParsePureIp = true;
  config.Sniffers[cs::TLS] = {};
  auto d = NewDispatcher(config).first;
  auto sub = log::Subscribe();
  // Clients that connect and say nothing: each sniff waits out its first-byte second.
  for (int i = 0; i < 6; ++i)
    SniffClient(*d, "exec 3<>/dev/tcp/127.0.0.1/PORT; sleep 1.2", 443);
  SniffClient(*d, "exec 3<>/dev/tcp/127.0.0.1/PORT; sleep 0.1", 443);
  bool seen = false;
  while (auto e = sub->ReceiveFor(std::chrono::seconds(2))) {
    if (e->Payload == "[Sniffer] Skip sniffing[127.0.0.1:443] due to multiple failures") {
      seen = true;
      break;
    }
  }
  EXPECT_TRUE(seen);
  log::UnSubscribe(sub);
}

}  // namespace
}  // namespace tarsel::component::sniffer
