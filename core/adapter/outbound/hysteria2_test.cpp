// Building "hysteria2" entries: the constructor's checks, the hopping list and intervals, and
// the option record it keeps; the QUIC dial through the engine dialer.
#include "adapter/outbound/hysteria2.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "adapter/outbound/entry_for_test.h"
#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"
#include "common/structure/value.h"
#include "component/resolver/resolver.h"
#include "context/cancel/context.h"
#include "transport/hysteria2/server.h"
#include "transport/quic/connection_pair_for_test.h"

namespace tarsel::adapter::outbound {
namespace {

auto BuildHysteria2(const std::string& fields) {
  return ParseEntryForTest(R"({"name":"h","type":"hysteria2","server":"example.com")" + fields +
                           "}");
}

TEST(Hysteria2Entry, ConstructorChecks) {
  struct Case {
    std::string fields;
    std::string want;  // empty: builds
  };
  const Case cases[] = {
      {R"(,"port":443,"password":"p")", ""},
      {R"(,"ports":"20000-20002,443")", ""},
      {R"(,"ports":"*")", "invalid port"},
      {"", "invalid port"},
      {R"(,"port":443,"obfs":"salamander")", "missing obfs password"},
      {R"(,"port":443,"obfs":"other")", "missing obfs password"},
      {R"(,"port":443,"obfs":"other","obfs-password":"x")", "unknown obfs type: other"},
      {R"(,"port":443,"obfs":"Salamander","obfs-password":"x")", "unknown obfs type: Salamander"},
      {R"(,"port":443,"obfs":"salamander","obfs-password":"x")", ""},
      {R"(,"port":443,"obfs":"gecko","obfs-password":"x","obfs-max-packet-size":4096)",
       "gecko: invalid packet size range"},
      {R"(,"port":443,"obfs":"gecko","obfs-password":"x")",
       "hysteria2: gecko obfuscation is not supported by this build"},
      {R"(,"ports":"1000-2000","realm-opts":{"enable":true})",
       "realm and port hopping are mutually exclusive"},
      {R"(,"port":443,"ports":"1-2-3")", "invalid range: 1-2-3"},
  };
  for (const Case& c : cases) {
    auto built = BuildHysteria2(c.fields);
    if (c.want.empty()) {
      EXPECT_TRUE(built.ok()) << c.fields << ": " << built.error().text();
    } else {
      ASSERT_FALSE(built.ok()) << c.fields;
      EXPECT_EQ(built.error().text(), c.want) << c.fields;
    }
  }
}

TEST(Hysteria2Entry, HoppingPortsAndIntervals) {
  auto h = ParseHysteria2Hopping("20000-20002,443", "");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->ports, (std::vector<uint16_t>{20000, 20001, 20002, 443}));
  struct Case {
    const char* interval;
    int min, max;
  };
  for (const Case& c : std::vector<Case>{
           {"", 30, 30}, {"3", 5, 5}, {"10-60", 10, 60}, {"60-10", 10, 60}, {"0-10", 30, 30}}) {
    auto r = ParseHysteria2Hopping("443", c.interval);
    ASSERT_TRUE(r) << c.interval;
    EXPECT_EQ(r->min_interval.count(), c.min) << c.interval;
    EXPECT_EQ(r->max_interval.count(), c.max) << c.interval;
  }
  auto none = ParseHysteria2Hopping("*", "junk");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->ports.empty());
}

TEST(Hysteria2Entry, KeepsTheDefaultUdpMtuInItsOptions) {
  Hysteria2Option o;
  o.Name = "h";
  o.Server = "example.com";
  o.Port = 443;
  auto built = NewHysteria2(o);
  ASSERT_TRUE(built) << built.error().text();
  EXPECT_EQ((*built)->Option().UdpMTU, 1197);
  EXPECT_TRUE((*built)->SupportUDP());
  EXPECT_EQ((*built)->Addr(), "example.com:443");
}

// The engine's resolver for proxy-server names: every name is ::1 and 127.0.0.1.
class BothLoopbacks final : public component::resolver::Resolver {
 public:
  using Addresses = std::vector<boost::asio::ip::address>;
  void ClearCache() override {}
  boost::asio::awaitable<Result<component::dns::message::Message>> ExchangeContext(
      component::dns::message::Message) override {
    co_return Error::New("unused");
  }
  bool Invalid() const override { return true; }
  boost::asio::awaitable<Result<Addresses>> LookupIP(std::string) override {
    co_return Addresses{boost::asio::ip::address_v6::loopback(),
                        boost::asio::ip::address_v4::loopback()};
  }
  boost::asio::awaitable<Result<Addresses>> LookupIPv4(std::string) override {
    co_return Addresses{boost::asio::ip::address_v4::loopback()};
  }
  boost::asio::awaitable<Result<Addresses>> LookupIPv6(std::string) override {
    co_return Addresses{boost::asio::ip::address_v6::loopback()};
  }
  void ResetConnection() override {}
  boost::asio::awaitable<Result<std::string>> ResolveECH(std::string) override {
    co_return Error::New("unused");
  }
};

// The server's name has two addresses (IPv6 on) and the entry prefers IPv6, but only 127.0.0.1
// serves: the QUIC dial goes through the engine dialer, which races the addresses as for TCP, so
// the stream reaches the server (plain and with Salamander) within the handshake limit.
TEST(Hysteria2Entry, DialsItsQuicConnectionThroughTheEngineDialer) {
  namespace nc = common::net::conn;
  component::resolver::ProxyServerHostResolver.store(std::make_shared<BothLoopbacks>());
  const bool ipv6_off = component::resolver::DisableIPv6.exchange(false);
  for (const std::string salamander : {"", "pepper"}) {
    boost::asio::io_context ioc;
    const std::string got = nc::RunTask(ioc, [&]() -> nc::Task<std::string> {
      auto ex = co_await boost::asio::this_coro::executor;
      auto pc = std::make_shared<nc::UdpConn>(
          boost::asio::ip::udp::socket(ex, {boost::asio::ip::address_v4::loopback(), 0}));
      const uint16_t port = pc->LocalAddr().Port();
      transport::hysteria2::ServerConfig config;
      config.tls = {transport::quic::TestCredential(), {}};
      config.salamander = salamander;
      config.users = {{"secret", "alice"}};
      config.masquerade =
          [](transport::hysteria2::HttpRequest) -> nc::Task<transport::hysteria2::HttpAnswer> {
        co_return transport::hysteria2::HttpAnswer{404, {}, ""};
      };
      // Answers each stream with the address it asked for.
      config.on_tcp = [ex](nc::ConnPtr s, std::string address, std::string) {
        boost::asio::co_spawn(
            ex,
            [s, address]() -> nc::Task<void> {
              (void)co_await s->Write(
                  std::span(reinterpret_cast<const uint8_t*>(address.data()), address.size()));
              s->Close();
            },
            boost::asio::detached);
      };
      auto server = transport::hysteria2::Server::Listen(pc, std::move(config));
      std::string fields = R"(,"port":)" + std::to_string(port) +
                           R"(,"password":"secret","skip-cert-verify":true,)"
                           R"("ip-version":"ipv6-prefer","handshake-timeout":3)";
      if (!salamander.empty())
        fields += R"(,"obfs":"salamander","obfs-password":")" + salamander + R"(")";
      auto entry = common::structure::FromJSON(
          R"({"name":"h","type":"hysteria2","server":"hy2.test")" + fields + "}");
      RegisterProxyTypes();
      auto proxy = ParseProxy(*entry);
      if (!proxy) co_return proxy.error().text();
      auto metadata = std::make_shared<constant::Metadata>();
      metadata->NetWork = constant::TCP;
      metadata->Host = "example.org";
      metadata->DstPort = 80;
      auto c = co_await (*proxy)->DialContext(context::Context::Background(), metadata);
      std::string out;
      if (!c) {
        out = c.error().text();
      } else {
        (*c)->SetDeadline(nc::Clock::now() + std::chrono::seconds(5));
        std::vector<uint8_t> buf(256);
        for (;;) {
          nc::IoResult r = co_await (*c)->Read(buf);
          out.append(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
          if (r.err) break;
        }
        (*c)->Close();
      }
      co_await server->Close();
      co_return out;
    }());
    EXPECT_EQ(got, "example.org:80") << "salamander " << salamander;
  }
  component::resolver::ProxyServerHostResolver.store(nullptr);
  component::resolver::DisableIPv6.store(ipv6_off);
}

}  // namespace
}  // namespace tarsel::adapter::outbound
