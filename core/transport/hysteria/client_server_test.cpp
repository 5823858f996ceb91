// The client against the test server of tests/support over loopback: TCP to an echo, UDP
// packets small and large (fragmented both ways), a wrong authentication, each carrier.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"
#include "support/echo_server.h"
#include "support/hysteria/hysteria_server.h"
#include "transport/hysteria/client.h"
#include "transport/quic/brutal_sender.h"

namespace tarsel::transport::hysteria {
namespace {

namespace asio = boost::asio;
using nerovik::testing::EchoServer;
using nerovik::testing::HysteriaServer;

ClientConfig HyTestConfig(asio::io_context& ioc, uint16_t port, std::string protocol,
                          std::string obfs, std::string auth) {
  ClientConfig c;
  c.dial = [&ioc, port]() -> nc::Task<Result<PacketDial>> {
    asio::ip::udp::socket s(ioc, {asio::ip::address_v4::loopback(), 0});
    co_return PacketDial{std::make_shared<nc::UdpConn>(std::move(s)),
                         nc::Addr::Udp(asio::ip::address_v4::loopback(), port)};
  };
  auto tls = std::make_shared<component::ca::TLSConfig>();
  tls->ServerName = "hysteria.test";
  tls->InsecureSkipVerify = true;
  c.tls = tls;
  c.protocol = std::move(protocol);
  c.obfs = std::move(obfs);
  c.auth = std::move(auth);
  c.send_bps = 12'500'000;
  c.receive_bps = 12'500'000;
  c.congestion = [](uint64_t rate) {
    return std::make_unique<quic::BrutalSender>(quic::BrutalSender::Flavour::kHysteria, rate);
  };
  return c;
}

struct HyCase {
  const char* protocol;
  const char* obfs;
};
// Test names from the values: the default printer shows the pointers' bytes, which differ
// between the listing and the run.
void PrintTo(const HyCase& c, std::ostream* os) {
  *os << c.protocol << (*c.obfs ? " obfs" : "");
}
std::string HyCaseName(const ::testing::TestParamInfo<HyCase>& info) {
  std::string name = std::string(info.param.protocol) + (*info.param.obfs ? "_obfs" : "");
  for (char& ch : name)
    if (ch == '-') ch = '_';
  return name;
}

class HysteriaClientServer : public ::testing::TestWithParam<HyCase> {};

TEST_P(HysteriaClientServer, CarriesTcpAndUdp) {
  EchoServer echo;
  HysteriaServer server({.protocol = GetParam().protocol, .obfs = GetParam().obfs, .auth = "a"});
  asio::io_context ioc;
  auto client = std::make_shared<Client>(
      HyTestConfig(ioc, server.Port(), GetParam().protocol, GetParam().obfs, "a"));
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    auto conn = co_await client->DialTcp("127.0.0.1", echo.Port());
    EXPECT_TRUE(conn) << conn.error().text();
    if (conn) {
      const std::string text = "hello over hysteria";
      (void)co_await (*conn)->Write(
          std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      std::string got(text.size(), '\0');
      size_t n = 0;
      while (n < got.size()) {
        nc::IoResult r = co_await (*conn)->Read(
            std::span(reinterpret_cast<uint8_t*>(got.data()) + n, got.size() - n));
        n += r.n;
        if (r.err) break;
      }
      EXPECT_EQ(got, text);
      (*conn)->Close();
    }
    auto pc = co_await client->DialUdp();
    EXPECT_TRUE(pc) << pc.error().text();
    if (pc) {
      // 3,000 bytes need fragments both ways.
      for (size_t size : {100, 3000}) {
        std::vector<uint8_t> out(size, static_cast<uint8_t>(size));
        const auto to = nc::Addr::Udp(asio::ip::address_v4::loopback(), echo.Port());
        nc::IoResult w = co_await (*pc)->WriteTo(out, to);
        EXPECT_FALSE(w.err) << w.err.text();
        (*pc)->SetReadDeadline(nc::Clock::now() + std::chrono::seconds(5));
        std::vector<uint8_t> in(65535);
        nc::ReadFromResult r = co_await (*pc)->ReadFrom(in);
        EXPECT_FALSE(r.err) << r.err.text();
        in.resize(r.n);
        EXPECT_EQ(in, out) << size;
        EXPECT_EQ(r.addr, to);
      }
      (*pc)->Close();
    }
    client->Close();
    auto after = co_await client->DialTcp("127.0.0.1", echo.Port());
    EXPECT_FALSE(after);
    if (!after) {
      EXPECT_EQ(after.error().text(), "closed");
    }
  }());
}

INSTANTIATE_TEST_SUITE_P(Carriers, HysteriaClientServer,
                         ::testing::Values(HyCase{"udp", ""}, HyCase{"udp", "pepper"},
                                           HyCase{"wechat-video", ""},
                                           HyCase{"wechat-video", "pepper"}),
                         HyCaseName);

TEST(HysteriaClient, RefusedAuthenticationAndCarriers) {
  HysteriaServer server({.protocol = "udp", .obfs = "", .auth = "right"});
  asio::io_context ioc;
  struct Case {
    std::string protocol, auth, want;
  };
  const Case cases[] = {
      {"udp", "wrong", "auth error: wrong password"},
      {"faketcp", "right", "faketcp is not supported on this platform"},
      {"tcp", "right", "unsupported protocol: tcp"},
  };
  for (const Case& c : cases) {
    auto client =
        std::make_shared<Client>(HyTestConfig(ioc, server.Port(), c.protocol, "", c.auth));
    auto conn = nc::RunTask(ioc, client->DialTcp("127.0.0.1", 9));
    ASSERT_FALSE(conn) << c.protocol;
    EXPECT_EQ(conn.error().text(), c.want);
    client->Close();
  }
}

// The client hops over four server ports every 50 ms while a stream keeps exchanging bytes:
// the one QUIC connection follows it, the server's sockets sharing its connection table.
TEST(HysteriaClient, StreamSurvivesPortHops) {
  EchoServer echo;
  HysteriaServer server({.protocol = "udp", .obfs = "pepper", .auth = "a", .ports = 4});
  asio::io_context ioc;
  auto config = HyTestConfig(ioc, server.Port(), "udp", "pepper", "a");
  config.ports = server.PortList();
  config.hop_interval = std::chrono::milliseconds(50);
  auto client = std::make_shared<Client>(std::move(config));
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    auto conn = co_await client->DialTcp("127.0.0.1", echo.Port());
    EXPECT_TRUE(conn) << conn.error().text();
    if (conn) {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      size_t exchanged = 0;
      const auto until = nc::Clock::now() + std::chrono::milliseconds(800);
      while (nc::Clock::now() < until) {
        const std::vector<uint8_t> out(2000, static_cast<uint8_t>(exchanged));
        if ((co_await (*conn)->Write(out)).err) break;
        std::vector<uint8_t> in(out.size());
        size_t n = 0;
        while (n < in.size()) {
          nc::IoResult r = co_await (*conn)->Read(std::span(in).subspan(n));
          n += r.n;
          if (r.err) break;
        }
        if (in != out) break;
        ++exchanged;
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(asio::use_awaitable);
      }
      EXPECT_GT(exchanged, 10u);
      (*conn)->Close();
    }
    client->Close();
  }());
}

TEST(HysteriaClient, PortListErrorsComeFromTheDial) {
  HysteriaServer server({.protocol = "udp", .obfs = "", .auth = "a"});
  asio::io_context ioc;
  struct Case {
    std::string ports, want;
  };
  for (const Case& c : {Case{"1-2-3", "invalid port range"}, Case{"abc", "invalid port"},
                        Case{"70000", "invalid port"}}) {
    auto config = HyTestConfig(ioc, server.Port(), "udp", "", "a");
    config.ports = c.ports;
    auto client = std::make_shared<Client>(std::move(config));
    auto conn = nc::RunTask(ioc, client->DialTcp("127.0.0.1", 9));
    ASSERT_FALSE(conn) << c.ports;
    EXPECT_EQ(conn.error().text(), c.want) << c.ports;
    client->Close();
  }
}

// With fast open the stream comes back at once; a refusal surfaces on its first read.
TEST(HysteriaClient, FastOpenRefusalOnFirstRead) {
  HysteriaServer server({.protocol = "udp", .obfs = "", .auth = "a"});
  asio::io_context ioc;
  auto config = HyTestConfig(ioc, server.Port(), "udp", "", "a");
  config.fast_open = true;
  auto client = std::make_shared<Client>(std::move(config));
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    // Nothing listens on the discard port of loopback: the server cannot connect.
    auto conn = co_await client->DialTcp("127.0.0.1", 9);
    EXPECT_TRUE(conn) << conn.error().text();
    if (conn) {
      std::vector<uint8_t> buf(16);
      nc::IoResult r = co_await (*conn)->Read(buf);
      EXPECT_TRUE(r.err.text().starts_with("connection rejected: ")) << r.err.text();
    }
    client->Close();
  }());
}

}  // namespace
}  // namespace tarsel::transport::hysteria
