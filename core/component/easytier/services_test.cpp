#include "component/easytier/services.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/cancel/context.h"
#include "common/net/conn/run_for_test.h"
#include "component/dialer/dialer.h"
#include "component/resolver/resolver.h"

namespace tarsel::component::easytier {
namespace {

namespace ip = boost::asio::ip;
namespace nc = common::net::conn;
using common::cancel::Context;

// A dialer that is neither the engine's plain one nor reaches anything: it records what it
// was asked for, as a proxy dialer would see it.
class RecordingDialer final : public constant::Dialer {
 public:
  nc::Task<Result<nc::ConnPtr>> DialContext(context::ContextPtr, std::string network,
                                            std::string address) override {
    asked.push_back(network + " " + address);
    co_return Error::New("recorded");
  }
  nc::Task<Result<nc::PacketConnPtr>> ListenPacket(context::ContextPtr, std::string network,
                                                   std::string address, nc::Addr) override {
    asked.push_back(network + " " + address);
    co_return Error::New("recorded");
  }
  std::vector<std::string> asked;
};

SocketAddress At(const char* ip, uint16_t port) {
  return {ip::make_address(ip), port};
}

TEST(EasyTierServices, NetworksOfSockets) {
  using V = SocketIPVersion;
  struct TCPCase {
    std::optional<SocketAddress> local;
    V version;
    bool v6_only;
    const char* want;
  };
  const TCPCase tcp[] = {
      {std::nullopt, V::Either, false, "tcp"},
      {At("10.0.0.1", 0), V::IPv6, false, "tcp4"},
      {std::nullopt, V::IPv4, false, "tcp4"},
      {std::nullopt, V::IPv6, false, "tcp6"},
      {std::nullopt, V::IPv4, true, "tcp6"},
      {At("::1", 0), V::IPv4, false, "tcp4"},
      {At("::ffff:1.2.3.4", 0), V::IPv6, true, "tcp4"},
      {SocketAddress{std::nullopt, 80}, V::Either, false, "tcp"},
  };
  for (const TCPCase& tc : tcp) {
    SCOPED_TRACE(tc.want);
    EXPECT_EQ(TCPNetwork(tc.local, tc.version, tc.v6_only), tc.want);
  }
  struct UDPCase {
    UDPBindRequest request;
    const char* network;
    const char* address;
  };
  const UDPCase udp[] = {
      {{std::nullopt, V::IPv4, false}, "udp4", "0.0.0.0:0"},
      {{std::nullopt, V::IPv6, false}, "udp6", "[::]:0"},
      {{std::nullopt, V::IPv4, true}, "udp6", "[::]:0"},
      {{std::nullopt, V::Either, false}, "udp", ":0"},
      {{At("10.0.0.1", 5), V::IPv6, false}, "udp4", "10.0.0.1:5"},
      {{At("::ffff:10.0.0.1", 5), V::IPv6, false}, "udp4", "10.0.0.1:5"},
      {{At("fd00::1", 6), V::IPv4, false}, "udp6", "[fd00::1]:6"},
      {{SocketAddress{std::nullopt, 7}, V::Either, false}, "udp", ":7"},
      {{SocketAddress{std::nullopt, 7}, V::IPv4, false}, "udp4", ":7"},
  };
  for (const UDPCase& tc : udp) {
    SCOPED_TRACE(tc.address);
    const UDPBinding binding = UDPBind(tc.request);
    EXPECT_EQ(binding.network, tc.network);
    EXPECT_EQ(binding.address, tc.address);
  }
}

TEST(EasyTierServices, RefusedRequests) {
  boost::asio::io_context ioc;
  auto recording = std::make_shared<RecordingDialer>();
  Services through_proxy = NewServices(recording);
  Services plain = NewServices(dialer::NewDialer({}));
  auto ctx = Context::Background();
  auto text = [](const auto& result) { return result ? std::string() : result.error().text(); };

  TCPConnectRequest fake_tcp;
  fake_tcp.Remote = At("127.0.0.1", 1);
  fake_tcp.Purpose = kPurposeFakeTCP;
  EXPECT_EQ(text(nc::RunTask(ioc, plain.Sockets->ConnectTCP(ctx, fake_tcp))),
            "easytier: FakeTCP is not supported");
  EXPECT_EQ(text(nc::RunTask(ioc, plain.Sockets->ConnectTCP(ctx, TCPConnectRequest{}))),
            "easytier: TCP connect is missing a remote address");
  EXPECT_EQ(text(nc::RunTask(ioc, plain.Connector->LocalAddrForRemote(ctx, {}))),
            "easytier: missing remote address");

  TCPListenRequest in_namespace;
  in_namespace.NetNamespace = "ns";
  EXPECT_EQ(text(nc::RunTask(ioc, plain.Sockets->ListenTCP(ctx, in_namespace))),
            "easytier: network namespaces are not supported");
  for (int purpose : {0, 2}) {
    TCPListenRequest listen;
    listen.Purpose = purpose;
    EXPECT_EQ(text(nc::RunTask(ioc, through_proxy.Sockets->ListenTCP(ctx, listen))),
              "easytier: TCP listeners are unavailable through a proxy or custom dialer");
  }
  // Other purposes listen directly, outside the proxy.
  TCPListenRequest direct;
  direct.Purpose = 3;
  direct.Local = At("127.0.0.1", 0);
  auto listener = nc::RunTask(ioc, through_proxy.Sockets->ListenTCP(ctx, direct));
  ASSERT_TRUE(listener) << listener.error().text();
  EXPECT_EQ((*listener)->LocalAddr().IP().to_string(), "127.0.0.1");
  (*listener)->Close();

  // What reaches the dialer: the local address only picks the network.
  TCPConnectRequest connect;
  connect.Remote = At("fd00::5", 443);
  connect.Local = At("10.0.0.1", 9);
  EXPECT_EQ(text(nc::RunTask(ioc, through_proxy.Sockets->ConnectTCP(ctx, connect))), "recorded");
  EXPECT_EQ(text(nc::RunTask(ioc, through_proxy.Sockets->BindUDP(ctx, {}))), "recorded");
  LocalAddrRequest towards;
  towards.Remote = At("::ffff:192.0.2.1", 53);
  EXPECT_EQ(text(nc::RunTask(ioc, through_proxy.Connector->LocalAddrForRemote(ctx, towards))),
            "recorded");
  EXPECT_EQ(recording->asked, (std::vector<std::string>{"tcp4 [fd00::5]:443", "udp4 0.0.0.0:0",
                                                        "udp4 192.0.2.1:53"}));
}

TEST(EasyTierServices, LoopbackSockets) {
  boost::asio::io_context ioc;
  Services plain = NewServices(dialer::NewDialer({}));
  auto ctx = Context::Background();
  TCPListenRequest listen;
  listen.Local = At("127.0.0.1", 0);
  listen.PortReuse = true;
  auto listener = nc::RunTask(ioc, plain.Sockets->ListenTCP(ctx, listen));
  ASSERT_TRUE(listener) << listener.error().text();
  const uint16_t port = (*listener)->LocalAddr().Port();
  TCPConnectRequest connect;
  connect.Remote = At("127.0.0.1", port);
  auto conn = nc::RunTask(ioc, plain.Sockets->ConnectTCP(ctx, connect));
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ((*conn)->RemoteAddr().Port(), port);
  (*conn)->Close();
  (*listener)->Close();
  LocalAddrRequest towards;
  towards.Remote = At("127.0.0.1", 53);
  auto local = nc::RunTask(ioc, plain.Connector->LocalAddrForRemote(ctx, towards));
  ASSERT_TRUE(local) << local.error().text();
  EXPECT_EQ(local->IP().to_string(), "127.0.0.1");
  DNSRequest literal{"::ffff:10.1.2.3", 6};
  auto ips = nc::RunTask(ioc, plain.Resolver->LookupIP(ctx, literal));
  ASSERT_TRUE(ips);
  EXPECT_EQ(*ips, std::vector<ip::address>{ip::make_address("10.1.2.3")});
}

// Answers every exchange with the reply a test scripts, recording the question.
class ScriptedResolver final : public resolver::Resolver {
 public:
  explicit ScriptedResolver(bool usable) : usable_(usable) {}
  void ClearCache() override {}
  resolver::awaitable<Result<dns::message::Message>> ExchangeContext(
      dns::message::Message query) override {
    asked.push_back(query.question.at(0).String());
    dns::message::Message reply = this->reply;
    reply.header.id = query.header.id;
    co_return reply;
  }
  bool Invalid() const override { return usable_; }
  resolver::awaitable<Result<resolver::Addresses>> LookupIP(std::string) override {
    co_return resolver::Addresses{};
  }
  resolver::awaitable<Result<resolver::Addresses>> LookupIPv4(std::string) override {
    co_return resolver::Addresses{};
  }
  resolver::awaitable<Result<resolver::Addresses>> LookupIPv6(std::string) override {
    co_return resolver::Addresses{};
  }
  void ResetConnection() override {}
  resolver::awaitable<Result<std::string>> ResolveECH(std::string) override { co_return ""; }

  dns::message::Message reply;
  std::vector<std::string> asked;

 private:
  bool usable_;
};

TEST(EasyTierServices, TextAndServiceRecords) {
  namespace msg = dns::message;
  boost::asio::io_context ioc;
  DNSResolver r;
  auto ctx = Context::Background();
  auto saved_proxy = resolver::ProxyServerHostResolver.load();
  auto saved_system = resolver::SystemResolver.load();
  resolver::ProxyServerHostResolver.store(nullptr);
  resolver::SystemResolver.store(nullptr);
  auto txt = nc::RunTask(ioc, r.LookupTXT(ctx, {"seed.example", 4}));
  EXPECT_EQ(txt ? "" : txt.error().text(), "easytier: DNS resolver is unavailable");

  // An unusable proxy-server resolver gives way to the system one.
  auto unusable = std::make_shared<ScriptedResolver>(false);
  auto system = std::make_shared<ScriptedResolver>(true);
  resolver::ProxyServerHostResolver.store(unusable);
  resolver::SystemResolver.store(system);
  system->reply.answer = {
      msg::MakeRecord("seed.example.", 60, msg::SRV{1, 2, 11010, "a.example."}),
      msg::MakeRecord("seed.example.", 60, msg::TXT{{"tcp://", "h:1"}}),
      msg::MakeRecord("seed.example.", 60, msg::TXT{{"second"}}),
      msg::MakeRecord("seed.example.", 60, msg::SRV{3, 4, 11011, "b.example."}),
  };
  txt = nc::RunTask(ioc, r.LookupTXT(ctx, {"seed.example", 4}));
  EXPECT_EQ(txt ? *txt : txt.error().text(), "tcp://h:1");
  auto srv = nc::RunTask(ioc, r.LookupSRV(ctx, {"_et._tcp.seed.example.", 0}));
  ASSERT_TRUE(srv) << srv.error().text();
  EXPECT_EQ(*srv,
            (std::vector<SRVRecord>{{"a.example.", 11010, 1, 2}, {"b.example.", 11011, 3, 4}}));
  EXPECT_EQ(system->asked, (std::vector<std::string>{";seed.example.\tIN\tTXT",
                                                     ";_et._tcp.seed.example.\tIN\tSRV"}));
  EXPECT_TRUE(unusable->asked.empty());

  system->reply.answer.clear();
  txt = nc::RunTask(ioc, r.LookupTXT(ctx, {"seed.example", 4}));
  EXPECT_EQ(txt ? "" : txt.error().text(),
            "easytier: DNS TXT query for \"seed.example\" returned no records");
  srv = nc::RunTask(ioc, r.LookupSRV(ctx, {"seed.example", 4}));
  EXPECT_EQ(srv ? "" : srv.error().text(),
            "easytier: DNS SRV query for \"seed.example\" returned no records");
  system->reply.header.rcode = msg::rcode::kNameError;
  txt = nc::RunTask(ioc, r.LookupTXT(ctx, {"seed.example", 4}));
  EXPECT_EQ(txt ? "" : txt.error().text(),
            "easytier: DNS query for \"seed.example\" returned NXDOMAIN");
  resolver::ProxyServerHostResolver.store(saved_proxy);
  resolver::SystemResolver.store(saved_system);
}

}  // namespace
}  // namespace tarsel::component::easytier
