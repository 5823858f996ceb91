#include "tunnel/dns_dialer.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "support/echo_server.h"
#include "tunnel/fakes_for_test.h"
#include "tunnel/tunnel.h"

namespace tarsel::tunnel {
namespace {

using testing::Connections;
namespace asio = boost::asio;
namespace conn = common::net::conn;

// Sends "ping" and reads the echo.
conn::Task<std::string> Echo(conn::ConnPtr c) {
  const std::string ping = "ping";
  auto writing = c->Write(std::span(reinterpret_cast<const uint8_t*>(ping.data()), ping.size()));
  conn::IoResult w = co_await std::move(writing);
  if (w.err) co_return "write: " + w.err.text();
  std::vector<uint8_t> buf(16);
  auto reading = c->Read(buf);
  conn::IoResult r = co_await std::move(reading);
  (void)c->Close();
  if (r.err) co_return "read: " + r.err.text();
  co_return std::string(buf.begin(), buf.begin() + static_cast<long>(r.n));
}

TEST(DNSDialerTest, ChoosesTheWayByAdapterNameRulesOrInterface) {
  nerovik::testing::EchoServer echo;
  const std::string server = "127.0.0.1:" + std::to_string(echo.Port());

  struct Case {
    std::string name;
    std::string proxy_name;
    std::string network;
    std::string want_log;  // "" for a direct dial, which writes no connection line
    bool tracked;
  };
  const std::vector<Case> cases = {
      {"direct tcp4", "", "tcp4", "", false},
      {"direct udp", "", "udp", "", false},
      {"named group over tcp", "G", "tcp", "[TCP] tarsel --> " + server + " using G", true},
      {"named group over udp6 text", "G", "udp", "[UDP] tarsel --> " + server + " using G", true},
      {"interface name", "lo", "tcp", "", false},
      {"rules", "RULES", "tcp", "[TCP] tarsel --> " + server + " match Match using R", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    statistic::Manager manager;  // outlives the io_context and the work still pending in it
    asio::io_context ioc;
    auto t = std::make_shared<Tunnel>();
    t->SetManager(&manager);  // suspended: the dialer passes the status gate anyway
    t->UpdateProxies({{"DIRECT", testing::NewDirect()},
                      {"G", testing::NewDirect("G")},
                      {"R", testing::NewDirect("R")}},
                     {});
    t->UpdateRules({std::make_shared<testing::FakeRule>(constant::RuleType::Match, "", "R")}, {},
                   {});
    testing::LogLines logs;
    DNSDialer d(nullptr, nullptr, c.proxy_name, t);
    auto c_or = conn::RunTask(
        ioc, d.DialContext(context::cancel::Context::Background(), c.network, server));
    ASSERT_TRUE(c_or) << c_or.error().text();
    if (c.tracked) {
      EXPECT_EQ(Connections(manager), 1u);
    }
    EXPECT_EQ(conn::RunTask(ioc, Echo(*c_or)), "ping");
    if (!c.want_log.empty()) {
      logs.Lines(c.want_log);
      EXPECT_TRUE(logs.Has(c.want_log));
    }
    // Listed while it lived, never counted into the totals.
    EXPECT_EQ(Connections(manager), 0u);
    EXPECT_EQ(manager.Total(), std::make_pair(int64_t{0}, int64_t{0}));
  }
}

TEST(DNSDialerTest, Failures) {
  asio::io_context ioc;
  auto t = std::make_shared<Tunnel>();
  auto tcp_only = testing::NewDirect("T");
  tcp_only->udp = false;
  t->UpdateProxies({{"DIRECT", testing::NewDirect()}, {"T", tcp_only}}, {});
  struct Case {
    std::string proxy_name;
    std::string network;
    std::string address;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"T", "udp", "127.0.0.1:53", "proxy adapter [T] UDP is not supported"},
      {"", "tcp", "127.0.0.1", "missing port"},
  };
  for (const auto& c : cases) {
    DNSDialer d(nullptr, nullptr, c.proxy_name, t);
    auto r = conn::RunTask(
        ioc, d.DialContext(context::cancel::Context::Background(), c.network, c.address));
    ASSERT_FALSE(r) << c.address;
    EXPECT_NE(r.error().text().find(c.want), std::string::npos) << r.error().text();
  }
  DNSDialer d(nullptr, nullptr, "T", t);
  auto pc = conn::RunTask(
      ioc, d.ListenPacket(context::cancel::Context::Background(), "udp", "127.0.0.1:53"));
  ASSERT_FALSE(pc);
  EXPECT_EQ(pc.error().text(), "proxy adapter [T] UDP is not supported");
}

}  // namespace
}  // namespace tarsel::tunnel
