// The built-in adapters: DIRECT to a local echo (and its loop refusal), REJECT and
// REJECT-DROP streams and packets, PASS identity, rematch writes, and the entries built by
// type through the proxy parser.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "adapter/outbound/builtin.h"
#include "adapter/outbound/direct.h"
#include "adapter/outbound/register.h"
#include "adapter/outbound/reject.h"
#include "adapter/outbound/rematch.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "component/resolver/resolver.h"
#include "context/cancel/context.h"
#include "support/echo_server.h"

namespace tarsel::adapter::outbound {
namespace {

namespace nc = common::net::conn;
using boost::asio::ip::make_address;

context::ContextPtr Bg() {
  return context::cancel::Context::Background();
}

constant::MetadataPtr To(std::string ip, uint16_t port, std::string host = "") {
  auto m = std::make_shared<constant::Metadata>();
  if (!ip.empty()) m->DstIP = make_address(ip);
  m->Host = std::move(host);
  m->DstPort = port;
  return m;
}

std::string TypeOf(const constant::ProxyAdapter& a) {
  return nlohmann::json::parse(a.MarshalJSON())["type"];
}

TEST(BuiltInTest, NamesKindsAndIdentifiers) {
  struct Case {
    std::string name;
    constant::AdapterType type;
    std::string json;
  };
  const Case cases[] = {
      {"DIRECT", constant::AdapterType::Direct, "Direct"},
      {"COMPATIBLE", constant::AdapterType::Compatible, "Compatible"},
      {"REJECT", constant::AdapterType::Reject, "Reject"},
      {"REJECT-DROP", constant::AdapterType::RejectDrop, "RejectDrop"},
      {"PASS", constant::AdapterType::Pass, "Pass"},
      {"PASS-RULE", constant::AdapterType::PassRule, "PassRule"},
  };
  for (const auto& c : cases) {
    auto a = NewBuiltIn(c.name, c.type);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->Name(), c.name);
    EXPECT_EQ(TypeOf(*a), c.json);
    EXPECT_TRUE(a->SupportUDP());
    EXPECT_EQ(a->Addr(), "");
    bool zero = c.name.rfind("PASS", 0) == 0;
    auto id = nlohmann::json::parse(a->MarshalJSON())["id"].get<std::string>();
    EXPECT_EQ(id == "00000000-0000-0000-0000-000000000000", zero) << c.name;
  }
}

TEST(DirectTest, CarriesBytesAndRefusesItsOwnLoop) {
  nerovik::testing::EchoServer echo;
  boost::asio::io_context ioc;
  auto direct = NewDirect();
  auto c = nc::RunTask(ioc, direct->DialContext(Bg(), To("127.0.0.1", echo.Port())));
  ASSERT_TRUE(c.ok()) << c.error().text();
  auto round = [&]() -> Task<std::string> {
    std::string msg = "ping";
    std::vector<uint8_t> out(msg.begin(), msg.end());
    co_await (*c)->Write(out);
    std::vector<uint8_t> back(4);
    auto r = co_await (*c)->Read(back);
    co_return std::string(back.begin(), back.begin() + r.n);
  };
  EXPECT_EQ(nc::RunTask(ioc, round()), "ping");
  EXPECT_EQ((*c)->Chains(), (constant::Chain{"DIRECT"}));

  // A connection coming from the socket DIRECT just opened is a loop.
  nc::Addr local = (*c)->LocalAddr();
  auto loop = To("127.0.0.1", echo.Port());
  loop->SrcIP = local.IP();
  loop->SrcPort = local.Port();
  if (!component::loopback::Disabled()) {
    auto refused = nc::RunTask(ioc, direct->DialContext(Bg(), loop));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(Is(refused.error(), component::loopback::ErrReject)) << refused.error().text();
  }
  (*c)->Close();
}

TEST(DirectTest, UdpKeepsAnIpWhileDnsIsOff) {
  nerovik::testing::EchoServer echo;
  boost::asio::io_context ioc;
  auto direct = NewDirect();
  auto m = To("127.0.0.1", echo.Port(), "fake.example");
  m->NetWork = constant::UDP;
  auto pc = nc::RunTask(ioc, direct->ListenPacketContext(Bg(), m));
  ASSERT_TRUE(pc.ok()) << pc.error().text();
  EXPECT_EQ(m->DstIP, make_address("127.0.0.1"));
  auto round = [&]() -> Task<std::string> {
    std::vector<uint8_t> out{'u', 'd', 'p'};
    co_await (*pc)->WriteTo(out, nc::Addr::Udp(make_address("127.0.0.1"), echo.Port()));
    std::vector<uint8_t> back(16);
    auto r = co_await (*pc)->ReadFrom(back);
    co_return std::string(back.begin(), back.begin() + r.n);
  };
  EXPECT_EQ(nc::RunTask(ioc, round()), "udp");
  (*pc)->Close();
}

// Answers every name with one fixed address.
class FixedResolver final : public component::resolver::Resolver {
 public:
  explicit FixedResolver(std::string ip) : ip_(make_address(ip)) {}
  void ClearCache() override {}
  boost::asio::awaitable<Result<component::dns::message::Message>> ExchangeContext(
      component::dns::message::Message) override {
    co_return Error::New("not used");
  }
  bool Invalid() const override { return true; }
  boost::asio::awaitable<Result<component::resolver::Addresses>> LookupIP(std::string) override {
    co_return component::resolver::Addresses{ip_};
  }
  boost::asio::awaitable<Result<component::resolver::Addresses>> LookupIPv4(std::string) override {
    co_return component::resolver::Addresses{ip_};
  }
  boost::asio::awaitable<Result<component::resolver::Addresses>> LookupIPv6(std::string) override {
    co_return Error::New("no IPv6 here");
  }
  void ResetConnection() override {}
  boost::asio::awaitable<Result<std::string>> ResolveECH(std::string) override {
    co_return std::string();
  }

 private:
  boost::asio::ip::address ip_;
};

TEST(DirectTest, WithDnsOnNamedUdpDestinationsAreResolvedAgain) {
  boost::asio::io_context ioc;
  namespace resolver = component::resolver;
  resolver::DefaultResolver.store(std::make_shared<FixedResolver>("192.0.2.1"));
  resolver::DirectHostResolver.store(std::make_shared<FixedResolver>("192.0.2.99"));
  auto direct = NewDirect();
  auto named = To("198.18.0.7", 53, "fake.example");  // a fake IP from the DNS enhancer
  EXPECT_FALSE(nc::RunTask(ioc, direct->ResolveUDP(Bg(), named)));
  EXPECT_EQ(named->DstIP, make_address("192.0.2.99"));
  auto bare = To("198.18.0.7", 53);
  EXPECT_FALSE(nc::RunTask(ioc, direct->ResolveUDP(Bg(), bare)));
  EXPECT_EQ(bare->DstIP, make_address("198.18.0.7")) << "no name, nothing to resolve";
  resolver::DefaultResolver.store(nullptr);
  resolver::DirectHostResolver.store(nullptr);
}

TEST(RejectTest, StreamsEndAndPacketsVanish) {
  boost::asio::io_context ioc;
  auto reject = NewReject();
  auto c = nc::RunTask(ioc, reject->DialContext(Bg(), To("1.2.3.4", 80)));
  ASSERT_TRUE(c.ok());
  std::vector<uint8_t> buf(8);
  EXPECT_EQ(nc::RunTask(ioc, (*c)->Read(buf)).err, nc::kEOF);
  EXPECT_EQ(nc::RunTask(ioc, (*c)->Write(buf)).err, nc::kEOF);

  auto m = To("", 53);
  auto pc = nc::RunTask(ioc, reject->ListenPacketContext(Bg(), m));
  ASSERT_TRUE(pc.ok());
  EXPECT_EQ(m->DstIP, make_address("0.0.0.0")) << "no DNS for a rejected flow";
  auto w = nc::RunTask(ioc, (*pc)->WriteTo(buf, nc::Addr::Udp(make_address("1.1.1.1"), 53)));
  EXPECT_EQ(w.n, buf.size());
  EXPECT_FALSE(w.err);
  EXPECT_EQ(nc::RunTask(ioc, (*pc)->ReadFrom(buf)).err, nc::kEOF);
  EXPECT_EQ((*pc)->LocalAddr().RawAddr().String(), "0.0.0.0:0");
}

TEST(RejectTest, DropHoldsTheReaderForItsTimeThenEnds) {
  boost::asio::io_context ioc;
  nc::Waiters gate;
  std::chrono::steady_clock::duration asked{};
  auto drop = NewRejectDrop([&](nc::Waiters&, std::chrono::steady_clock::duration d) -> Task<void> {
    asked = d;
    co_await gate.Wait();
  });
  auto c = nc::RunTask(ioc, drop->DialContext(Bg(), To("1.2.3.4", 80)));
  ASSERT_TRUE(c.ok());
  std::vector<uint8_t> buf(8);
  EXPECT_EQ(nc::RunTask(ioc, (*c)->Write(buf)).err, nc::kEOF) << "client data fails at once";

  std::optional<nc::IoResult> read;
  boost::asio::co_spawn(
      ioc, [&]() -> Task<void> { read = co_await (*c)->Read(buf); }, boost::asio::detached);
  ioc.restart();
  ioc.poll();
  EXPECT_FALSE(read.has_value()) << "nothing arrives while the time runs";
  EXPECT_EQ(asked, std::chrono::seconds(60));
  gate.Wake();
  ioc.restart();
  ioc.poll();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->err, nc::kEOF);
}

TEST(RejectTest, DropEndsEarlyWhenClosed) {
  boost::asio::io_context ioc;
  auto drop = NewRejectDrop();
  auto c = nc::RunTask(ioc, drop->DialContext(Bg(), To("1.2.3.4", 80)));
  ASSERT_TRUE(c.ok());
  std::optional<nc::IoResult> read;
  std::vector<uint8_t> buf(8);
  boost::asio::co_spawn(
      ioc, [&]() -> Task<void> { read = co_await (*c)->Read(buf); }, boost::asio::detached);
  ioc.restart();
  ioc.poll();
  EXPECT_FALSE(read.has_value());
  (*c)->Close();
  ioc.restart();
  ioc.run();
  ASSERT_TRUE(read.has_value());
}

TEST(RematchTest, WritesOnlyThePresentTargets) {
  boost::asio::io_context ioc;
  RematchOption only;
  only.Name = "again";
  only.TargetSubRule = "inner";
  auto r = NewRematch(only);
  ASSERT_TRUE(r.ok());
  auto m = To("1.2.3.4", 80);
  m->RematchName = "kept";
  ASSERT_TRUE(nc::RunTask(ioc, (*r)->DialContext(Bg(), m)).ok());
  EXPECT_EQ(m->RematchName, "kept");
  EXPECT_EQ(m->SpecialRules, "inner");

  RematchOption empty;
  empty.Name = "blank";
  empty.TargetRematchName = "";
  auto e = NewRematch(empty);
  ASSERT_TRUE(e.ok());
  ASSERT_TRUE(nc::RunTask(ioc, (*e)->ListenPacketContext(Bg(), m)).ok());
  EXPECT_EQ(m->RematchName, "");

  RematchOption none;
  none.Name = "none";
  EXPECT_EQ(NewRematch(none).error().text(),
            "rematch none requires at least one of target-rematch-name or target-sub-rule");
}

TEST(RegisterTest, EntriesBuildByType) {
  RegisterProxyTypes();
  struct Case {
    std::string json;
    std::string want;  // the JSON "type" or the error
  };
  const Case cases[] = {
      {R"({"type":"direct","name":"d","interface-name":"lo"})", "Direct"},
      {R"({"type":"reject","name":"r"})", "Reject"},
      {R"({"type":"rematch","name":"m","target-rematch-name":"x"})", "Rematch"},
      {R"({"type":"direct"})", "'' has unset fields: name"},
      {R"({"type":"rematch","name":"m"})",
       "rematch m requires at least one of target-rematch-name or target-sub-rule"},
  };
  for (const auto& c : cases) {
    auto v = common::structure::FromJSON(c.json);
    ASSERT_TRUE(v.ok());
    auto p = ParseProxy(*v);
    EXPECT_EQ(p.ok() ? TypeOf(**p) : p.error().text(), c.want) << c.json;
  }
}

}  // namespace
}  // namespace tarsel::adapter::outbound
