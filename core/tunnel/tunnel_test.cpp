#include "tunnel/tunnel.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <thread>

#include "common/net/conn/run_for_test.h"
#include "tunnel/fakes_for_test.h"

namespace tarsel::tunnel {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;

TEST(TunnelModeTest, Texts) {
  TunnelMode m;
  EXPECT_FALSE(m.UnmarshalText("GLOBAL"));
  EXPECT_EQ(m, Global);
  EXPECT_FALSE(m.UnmarshalText("Rule"));
  EXPECT_EQ(m, Rule);
  Error err = m.UnmarshalText("none");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "invalid mode");
  EXPECT_EQ(m, Rule);
  EXPECT_EQ(TunnelMode(7).String(), "Unknown");
  EXPECT_EQ(Direct.MarshalText(), "direct");
  EXPECT_EQ(Inner.String(), "inner");
}

// Hands the server end of a loopback pair to the tunnel and reports whether the client sees
// the connection closed at once.
bool ClosedAtOnce(Tunnel& t, constant::Type type) {
  asio::io_context ioc;
  auto [client, server] = conn::RunTask(ioc, conn::TcpPair());
  auto m = std::make_shared<constant::Metadata>();
  m->Type = type;  // no destination: a handled connection is refused with a warning
  conn::RunTask(ioc, t.HandleTCPConnAsync(server, m));
  std::vector<uint8_t> buf(1);
  return Is(conn::RunTask(ioc, client->Read(buf)).err, conn::kEOF);
}

TEST(TunnelTest, StatusGate) {
  struct Case {
    TunnelStatus status;
    constant::Type type;
    bool handled;
  };
  const std::vector<Case> cases = {
      {Suspend, constant::INNER, false}, {Suspend, constant::SOCKS5, false},
      {Inner, constant::INNER, true},    {Inner, constant::SOCKS5, false},
      {Running, constant::SOCKS5, true},
  };
  for (const auto& c : cases) {
    Tunnel t;
    if (c.status == Inner) t.OnInnerLoading();
    if (c.status == Running) t.OnRunning();
    testing::LogLines logs;
    EXPECT_TRUE(ClosedAtOnce(t, c.type));
    // Only a handled connection gets as far as the metadata check and its warning.
    logs.Lines(c.handled ? "[Metadata] not valid: &constant.Metadata{" : "",
               std::chrono::milliseconds(c.handled ? 3000 : 100));
    EXPECT_EQ(logs.Has("[Metadata] not valid"), c.handled) << c.status.String();
  }
}

TEST(TunnelTest, FixMetadata) {
  Tunnel t;
  constant::Metadata m;
  m.Host = "10.0.0.1";
  t.FixMetadata(m);
  EXPECT_EQ(m.Host, "");
  EXPECT_EQ(constant::IPText(m.DstIP), "10.0.0.1");
  m.DstIP = asio::ip::make_address("::ffff:10.0.0.1");
  t.FixMetadata(m);
  EXPECT_EQ(constant::IPText(m.DstIP), "10.0.0.1");
}

TEST(TunnelTest, PreHandleRestoresHostsBehindFakeIPs) {
  const auto fake = asio::ip::make_address("198.18.0.5");
  const auto lost = asio::ip::make_address("198.18.0.9");
  const auto mapped = asio::ip::make_address("1.2.3.4");
  ResolverServices r;
  r.MappingEnabled = [] { return true; };
  r.IsFakeIP = [](const asio::ip::address& ip) { return ip.to_string().rfind("198.18.", 0) == 0; };
  r.FindHostByIP = [&](const asio::ip::address& ip) -> std::optional<std::string> {
    if (ip == fake) return "example.com";
    if (ip == mapped) return "mapped.example";
    return std::nullopt;
  };
  r.SearchHosts = [](const std::string& name, bool alias_only) -> HostsSearch {
    if (name == "mapped.example" && !alias_only) {
      return {HostValue{false, "", {asio::ip::make_address("5.6.7.8")}}, true};
    }
    return {};
  };
  Tunnel t;
  t.SetResolverServices(r);

  constant::Metadata a;
  a.DstIP = fake;
  EXPECT_FALSE(t.PreHandleMetadata(a));
  EXPECT_EQ(a.Host, "example.com");
  EXPECT_FALSE(a.DstIP);
  EXPECT_EQ(a.DNSMode, constant::DNSFakeIP);

  constant::Metadata b;
  b.DstIP = lost;
  Error err = t.PreHandleMetadata(b);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "fake DNS record 198.18.0.9 missing");

  constant::Metadata c;
  c.DstIP = mapped;
  EXPECT_FALSE(t.PreHandleMetadata(c));
  EXPECT_EQ(c.Host, "mapped.example");
  EXPECT_EQ(c.DNSMode, constant::DNSMapping);
  EXPECT_EQ(constant::IPText(c.DstIP), "5.6.7.8");
}

// A free loopback port with nothing listening on it.
uint16_t RefusingPort(asio::io_context& ioc) {
  asio::ip::tcp::acceptor a(ioc, {asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

struct DialRun {
  int attempts;
  int warnings;
  bool client_closed;
};

DialRun DialThrough(Tunnel& t, std::shared_ptr<testing::FakeProxy> proxy, uint16_t port) {
  asio::io_context ioc;
  t.UpdateProxies({{"DIRECT", proxy}}, {});
  t.SetMode(Direct);
  t.OnRunning();
  auto [client, server] = conn::RunTask(ioc, conn::TcpPair());
  auto m = std::make_shared<constant::Metadata>();
  m->Type = constant::SOCKS5;
  m->DstIP = asio::ip::address_v4::loopback();
  m->DstPort = port;
  testing::LogLines logs;
  conn::RunTask(ioc, t.HandleTCPConnAsync(server, m));
  std::vector<uint8_t> buf(1);
  const bool closed = Is(conn::RunTask(ioc, client->Read(buf)).err, conn::kEOF);
  logs.Lines("[TCP] dial DIRECT ");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the rest of the lines
  return {proxy->dials, logs.Count("[TCP] dial DIRECT "), closed};
}

TEST(TunnelTest, RefusedDialIsRetriedTenTimes) {
  // Counts the back-off's waits instead of sleeping them.
  struct CountingSlowDown final : SlowDown {
    explicit CountingSlowDown(int* waits) : waits(waits) {}
    conn::Task<Error> Wait(context::cancel::ContextPtr ctx) override {
      ++*waits;
      EXPECT_TRUE(ctx->CanEnd());  // bounded by the dial's 5 seconds
      co_return Error{};
    }
    int* waits;
  };
  int waits = 0;
  asio::io_context ioc;
  Tunnel t;
  t.SetSlowDownMaker([&] { return std::make_unique<CountingSlowDown>(&waits); });
  DialRun run = DialThrough(t, testing::NewDirect(), RefusingPort(ioc));
  EXPECT_EQ(run.attempts, 10);
  EXPECT_EQ(waits, 9);
  EXPECT_EQ(run.warnings, 10);
  EXPECT_TRUE(run.client_closed);
}

TEST(TunnelTest, NoRetryErrorsStopAtOnce) {
  const Error couldnt_find_ip = Error::New("couldn't find ip");
  ResolverServices r;
  r.no_retry_errors = {couldnt_find_ip};
  Tunnel t;
  t.SetResolverServices(r);
  auto proxy = std::make_shared<testing::FakeProxy>("DIRECT", constant::AdapterType::Direct);
  proxy->dial = [&](constant::MetadataPtr) -> constant::Task<Result<constant::ConnPtr>> {
    co_return Errorf("%w to: %s", couldnt_find_ip, "example.com");
  };
  DialRun run = DialThrough(t, proxy, 80);
  EXPECT_EQ(run.attempts, 1);
  EXPECT_EQ(run.warnings, 1);
  EXPECT_TRUE(run.client_closed);
}

TEST(TunnelTest, MissingSpecialProxyIsAParseFailure) {
  Tunnel t;
  t.OnRunning();
  t.UpdateProxies({{"DIRECT", testing::NewDirect()}}, {});
  asio::io_context ioc;
  auto [client, server] = conn::RunTask(ioc, conn::TcpPair());
  auto m = std::make_shared<constant::Metadata>();
  m->Host = "example.com";
  m->DstPort = 80;
  m->SpecialProxy = "gone";
  testing::LogLines logs;
  conn::RunTask(ioc, t.HandleTCPConnAsync(server, m));
  logs.Lines("[Metadata] parse failed: proxy gone not found");
  EXPECT_TRUE(logs.Has("[Metadata] parse failed: proxy gone not found"));
}

TEST(TunnelTest, SniffingFollowsTheDispatcher) {
  struct FakeSniffer final : Sniffer {
    explicit FakeSniffer(bool on) : on(on) {}
    bool Enable() const override { return on; }
    conn::Task<bool> TCPSniff(std::shared_ptr<common::net::BufferedConn>,
                              constant::Metadata&) override {
      co_return false;
    }
    constant::PacketSenderPtr UDPSniff(const constant::PacketAdapterPtr&,
                                       constant::PacketSenderPtr sender) override {
      return sender;
    }
    bool on;
  };
  Tunnel t;
  t.SetSniffing(true);
  EXPECT_FALSE(t.IsSniffing());
  t.UpdateSniffer(std::make_shared<FakeSniffer>(false));
  EXPECT_FALSE(t.IsSniffing());
  t.UpdateSniffer(std::make_shared<FakeSniffer>(true));
  EXPECT_TRUE(t.IsSniffing());
  t.SetSniffing(false);
  EXPECT_FALSE(t.IsSniffing());
}

}  // namespace
}  // namespace tarsel::tunnel
