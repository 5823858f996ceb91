// The ShadowQUIC listener's settings and life: the JLS server name taken from the upstream, the
// upstream checked first, the listen list with blanks and empty parts, and a later address that
// cannot be opened, all while the engine's threads run the servers' first steps; streams and
// packets reach the tunnel as ShadowQuic with the JLS user, each association its own source.
#include "listener/shadowquic/listener.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>

#include "common/net/conn/run_for_test.h"
#include "listener/sockets/fake_tunnel_for_test.h"
#include "transport/shadowquic/shadowquic_pair_for_test.h"

namespace tarsel::listener::shadowquic {
namespace {

TEST(ShadowQuicListener, JlsServerNameFromTheUpstream) {
  struct Case {
    const char* addr;
    const char* want;
  };
  const Case cases[] = {
      {"www.example.com:443", "www.example.com"},
      {"www.example.com", "www.example.com"},
      {"192.0.2.1:443", ""},
      {"[2001:db8::1]:443", ""},
      {"2001:db8::1", ""},
      {"192.0.2.1", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultJlsServerName(c.addr), c.want) << c.addr;
  }
}

TEST(ShadowQuicListener, UpstreamIsCheckedBeforeAnythingElse) {
  boost::asio::io_context ioc;
  ShadowQuicServer config;
  config.JLSUpstream.Addr = " \t ";
  config.QUICVersions = {"v9"};
  config.Listen = "256.0.0.1:1";
  auto l = Listener::New({ioc.get_executor(), {}, nullptr, {}}, config);
  EXPECT_EQ(l.error().text(), "shadowquic: jls-upstream.addr is required");
}

TEST(ShadowQuicListener, OpensEachListedAddressAndReleasesOnFailure) {
  boost::asio::io_context ioc;
  auto work = boost::asio::make_work_guard(ioc);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] { ioc.run(); });
  ShadowQuicServer config;
  config.Enable = true;
  config.Users = {{"alice", "secret"}};
  config.JLSUpstream.Addr = "127.0.0.1:443";
  for (int i = 0; i < 20; ++i) {
    config.Listen = " 127.0.0.1:0 , 127.0.0.1:0,";
    auto l = Listener::New({ioc.get_executor(), {}, nullptr, {}}, config);
    ASSERT_TRUE(l) << l.error().text();
    EXPECT_EQ((*l)->AddrList().size(), 2u);
    (*l)->Close();
    l = Error::New("released");
    config.Listen = "127.0.0.1:0,256.0.0.1:1";
    EXPECT_FALSE(Listener::New({ioc.get_executor(), {}, nullptr, {}}, config));
  }
  work.reset();
  for (auto& t : threads)
    t.join();
}

TEST(ShadowQuicListener, TrafficReachesTheTunnelWithTheJlsUser) {
  namespace asio = boost::asio;
  namespace nc = common::net::conn;
  namespace sq = transport::shadowquic;
  // The listener runs on threads of its own; the client on the test's context.
  asio::io_context engine;
  auto work = asio::make_work_guard(engine);
  std::thread engine_thread([&] { engine.run(); });
  asio::io_context ioc;
  auto tunnel = std::make_shared<testing::FakeTunnel>();
  ShadowQuicServer config;
  config.Enable = true;
  config.Listen = "127.0.0.1:0";
  config.Users = {{"alice", "alice-secret"}};
  config.JLSUpstream = {"127.0.0.1:9", "sq.test", "", 0};
  auto l = Listener::New({engine.get_executor(), {}, tunnel, {}}, config);
  ASSERT_TRUE(l) << l.error().text();
  const nc::Addr at = nc::Addr::Udp(asio::ip::address_v4::loopback(), (*l)->AddrList()[0].Port());
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    auto ex = co_await asio::this_coro::executor;
    sq::ClientOption option;
    option.Dial = sq::ShadowQuicTestDial(ex, at, "alice-secret");
    auto client = sq::Client::New(option, ex);
    constant::Metadata m;
    m.Host = "echo.test";
    m.DstPort = 7;
    auto stream = co_await client->DialContext(m);
    EXPECT_TRUE(stream.ok());
    std::vector<nc::PacketConnPtr> pcs;
    for (int i = 0; i < 2; ++i) {
      auto pc = co_await client->ListenPacket();
      EXPECT_TRUE(pc.ok());
      if (!pc) break;
      const uint8_t ping[] = {'p'};
      (void)co_await (*pc)->WriteTo(ping, nc::Addr::Udp(asio::ip::make_address("10.0.0.1"), 53));
      pcs.push_back(*pc);
    }
    asio::steady_timer timer(ex);
    for (int i = 0; i < 100 && (tunnel->Tcp().empty() || tunnel->Udp().size() < 2); ++i) {
      timer.expires_after(std::chrono::milliseconds(20));
      co_await timer.async_wait(asio::use_awaitable);
    }
    for (auto& pc : pcs)
      (void)pc->Close();
    if (stream) (void)(*stream)->Close();
    (void)client->Close();
  }());
  const auto tcp = tunnel->Tcp();
  ASSERT_EQ(tcp.size(), 1u);
  EXPECT_EQ(tcp[0].InUser, "alice");
  EXPECT_EQ(tcp[0].InName, "DEFAULT-SHADOWQUIC");
  EXPECT_EQ(tcp[0].Type, constant::SHADOWQUIC);
  EXPECT_EQ(tcp[0].RemoteAddress(), "echo.test:7");
  const auto udp = tunnel->Udp();
  ASSERT_EQ(udp.size(), 2u);
  for (const auto& d : udp) {
    EXPECT_EQ(d.metadata.InUser, "alice");
    EXPECT_EQ(d.metadata.Type, constant::SHADOWQUIC);
    EXPECT_EQ(d.metadata.RemoteAddress(), "10.0.0.1:53");
  }
  EXPECT_NE(udp[0].packet->LocalAddr().String(), udp[1].packet->LocalAddr().String());
  (*l)->Close();
  work.reset();
  engine.stop();
  engine_thread.join();
}

}  // namespace
}  // namespace tarsel::listener::shadowquic
