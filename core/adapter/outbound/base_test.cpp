// The adapter base: JSON identity, dial options from the settings, the dialer choice, the
// connection wrappers and their chains, the SOCKS form of a destination, and the auto-close
// wrapper.
#include "adapter/outbound/base.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "adapter/outbound/auto_close.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/conn.h"
#include "adapter/outbound/resolve.h"
#include "adapter/outbound/socks_addr.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/deadline/conn.h"
#include "common/net/deadline/pipe.h"
#include "component/dialer/dialer.h"
#include "component/proxydialer/proxydialer.h"
#include "context/cancel/context.h"
#include "log/log.h"

namespace tarsel::adapter::outbound {
namespace {

namespace nc = common::net::conn;
using boost::asio::ip::make_address;

BaseOption Named(std::string name, std::string addr = "") {
  BaseOption opt;
  opt.Name = std::move(name);
  opt.Addr = std::move(addr);
  opt.Type = constant::AdapterType::Http;
  opt.ProviderName = "provider-a";
  return opt;
}

TEST(BaseTest, JsonCarriesIdAndTypeInThatOrder) {
  auto a = std::make_shared<Base>(Named("a"));
  auto b = std::make_shared<Base>(Named("a"));
  auto ja = nlohmann::ordered_json::parse(a->MarshalJSON());
  EXPECT_EQ(ja.begin().key(), "id");
  EXPECT_EQ(ja["type"], "Http");
  EXPECT_EQ(ja["id"].get<std::string>().size(), 36u);
  EXPECT_NE(a->MarshalJSON(), b->MarshalJSON());
  Base zero(Named("PASS"), common::utils::UUID{});
  EXPECT_EQ(zero.MarshalJSON(), R"({"id":"00000000-0000-0000-0000-000000000000","type":"Http"})");
}

TEST(BaseTest, DefaultsRefuseToDial) {
  boost::asio::io_context ioc;
  auto base = std::make_shared<Base>(Named("a"));
  auto ctx = context::cancel::Context::Background();
  auto m = std::make_shared<constant::Metadata>();
  EXPECT_EQ(nc::RunTask(ioc, base->DialContext(ctx, m)).error().text(), "no support");
  EXPECT_EQ(nc::RunTask(ioc, base->ListenPacketContext(ctx, m)).error().text(), "no support");
  EXPECT_FALSE(base->SupportUOT());
  EXPECT_EQ(base->Unwrap(*m, false), nullptr);
  EXPECT_EQ(base->ProxyInfo().ProviderName, "provider-a");
}

TEST(BaseTest, DialOptionsFollowTheSettings) {
  struct Case {
    std::string ipVersion;
    int network;
    int prefer;
  };
  const Case cases[] = {{"IPv4", 4, 0},        {"ipv6", 6, 0}, {"ipv4-prefer", 0, 4},
                        {"ipv6-prefer", 0, 6}, {"dual", 0, 0}, {"anything", 0, 0}};
  for (const auto& c : cases) {
    BaseOption opt = Named("a");
    opt.Prefer.UnmarshalText(c.ipVersion);
    opt.Interface = "eth9";
    opt.RoutingMark = 7;
    opt.TFO = true;
    Base base(opt);
    auto applied = component::dialer::applyOptions(base.DialOptions());
    EXPECT_EQ(applied.network, c.network) << c.ipVersion;
    EXPECT_EQ(applied.prefer, c.prefer) << c.ipVersion;
    EXPECT_EQ(applied.interfaceName, "eth9");
    EXPECT_EQ(applied.routingMark, 7);
    EXPECT_TRUE(applied.tfo);
    EXPECT_FALSE(applied.mpTcp);
  }
  // "dual" with nothing else set adds no option at all.
  EXPECT_TRUE(Base(Named("plain")).DialOptions().empty());
}

class NoProxies final : public component::proxydialer::Tunnel {
 public:
  void HandleTCPConn(nc::ConnPtr, constant::MetadataPtr) override {}
  void HandleUDPPacket(constant::UDPPacketPtr, constant::MetadataPtr) override {}
  std::shared_ptr<constant::NatTable> NatTable() override { return nullptr; }
  std::map<std::string, std::shared_ptr<constant::Proxy>> Proxies() override { return {}; }
};

TEST(BasicOptionTest, DialerChoice) {
  BasicOption given;
  given.DialerForAPI = component::dialer::NewDialer({});
  given.DialerProxy = "ignored";
  EXPECT_EQ(given.NewDialer({}), given.DialerForAPI);

  // A dialer-proxy wins over interface settings and names a proxy looked up at dial time.
  BasicOption byName;
  byName.DialerProxy = "missing";
  byName.Interface = "eth9";
  byName.TunnelForAPI = std::make_shared<NoProxies>();
  auto d = byName.NewDialer({component::dialer::WithInterface("eth9")});
  ASSERT_NE(d, nullptr);
  boost::asio::io_context ioc;
  auto r = nc::RunTask(
      ioc, d->DialContext(context::cancel::Context::Background(), "tcp", "example.com:80"));
  EXPECT_EQ(r.error().text(), "proxyName[missing] not found");

  BasicOption plain;
  auto engine = std::dynamic_pointer_cast<component::dialer::Dialer>(
      plain.NewDialer({component::dialer::WithInterface("eth9")}));
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->Opt.interfaceName, "eth9");
}

// Shows the dialer the base of an entry chose.
class EntryBase final : public Base {
 public:
  EntryBase(BaseOption opt, const BasicOption& basic) : Base(std::move(opt), basic) {}
  std::shared_ptr<constant::Dialer> ServerDialer() const { return dialer_; }
};

TEST(BaseTest, TheBaseOfAnEntryDialsThroughTheDialerItsKeysChoose) {
  BasicOption basic;
  basic.Interface = "eth9";
  basic.RoutingMark = 7;
  basic.IPVersion.UnmarshalText("ipv6");
  const BaseOption opt =
      NewBaseOption("a", "proxy.test:1", constant::AdapterType::Http, false, basic);
  // The engine dialer gets the settings through the base's own dial options.
  auto engine =
      std::dynamic_pointer_cast<component::dialer::Dialer>(EntryBase(opt, basic).ServerDialer());
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->Opt.interfaceName, "eth9");
  EXPECT_EQ(engine->Opt.routingMark, 7);
  EXPECT_EQ(engine->Opt.network, 6);

  basic.DialerForAPI = component::dialer::NewDialer({});
  EXPECT_EQ(EntryBase(opt, basic).ServerDialer(), basic.DialerForAPI);
}

TEST(BasicOptionTest, DecodesTheSharedKeys) {
  struct Entry {
    BasicOption Basic;
    static const common::structure::FieldTable& StructureFields() {
      static const common::structure::FieldTable t = {
          common::structure::Field("BasicOption", &Entry::Basic, R"(proxy:",squash")")};
      return t;
    }
  };
  auto v = common::structure::FromJSON(
      R"({"tfo":true,"mptcp":true,"interface-name":"wg0","routing-mark":"255",)"
      R"("ip-version":"IPv6-Prefer","dialer-proxy":"up"})");
  ASSERT_TRUE(v.ok());
  Entry e;
  Error err = ProxyDecoder().Decode(*v, &e);
  ASSERT_FALSE(err) << err.text();
  EXPECT_TRUE(e.Basic.TFO);
  EXPECT_TRUE(e.Basic.MPTCP);
  EXPECT_EQ(e.Basic.Interface, "wg0");
  EXPECT_EQ(e.Basic.RoutingMark, 255);
  EXPECT_EQ(e.Basic.IPVersion, constant::IPv6Prefer);
  EXPECT_EQ(e.Basic.DialerProxy, "up");
}

// A stream that reports no addresses.
class Silent final : public nc::Conn {
 public:
  explicit Silent(nc::Executor ex, int* closes = nullptr) : ex_(ex), closes_(closes) {}
  nc::Executor get_executor() override { return ex_; }
  Task<nc::IoResult> Read(std::span<uint8_t>) override { co_return nc::IoResult{0, nc::kEOF}; }
  Task<nc::IoResult> Write(std::span<const uint8_t> p) override {
    co_return nc::IoResult{p.size(), {}};
  }
  Error Close() override {
    if (closes_ != nullptr) ++*closes_;
    return {};
  }
  nc::Addr LocalAddr() override { return {}; }
  nc::Addr RemoteAddr() override { return {}; }
  Error SetReadDeadline(nc::Deadline) override { return {}; }
  Error SetWriteDeadline(nc::Deadline) override { return {}; }

 private:
  nc::Executor ex_;
  int* closes_;
};

TEST(ConnWrapperTest, ChainsDeadlinesAndRemoteDestination) {
  boost::asio::io_context ioc;
  auto server = std::make_shared<Base>(Named("srv", "[2001:db8::1]:443"));
  auto group = std::make_shared<Base>(Named("group"));

  auto tcp = nc::RunTask(ioc, nc::TcpPair());
  auto wrapped = NewConn(tcp.first, *server);
  EXPECT_EQ(wrapped->Upstream(), tcp.first.get()) << "a system socket gets no deadline wrapper";
  EXPECT_EQ(wrapped->RemoteDestination(), "127.0.0.1");
  wrapped->AppendToChains(*group);
  EXPECT_EQ(wrapped->Chains(), (constant::Chain{"srv", "group"}));
  EXPECT_EQ(wrapped->ProviderChains(), (std::vector<std::string>{"provider-a", "provider-a"}));

  auto layered = NewConn(std::make_shared<Silent>(ioc.get_executor()), *server);
  EXPECT_TRUE(common::net::deadline::IsConn(layered->Upstream()));
  EXPECT_EQ(layered->RemoteDestination(), "2001:db8::1");
  auto noServer = NewConn(std::make_shared<Silent>(ioc.get_executor()), *group);
  EXPECT_EQ(noServer->RemoteDestination(), "");
}

// A packet connection that is not a system socket.
class Quiet final : public nc::PacketConn {
 public:
  explicit Quiet(nc::Executor ex) : ex_(ex) {}
  nc::Executor get_executor() override { return ex_; }
  Task<nc::ReadFromResult> ReadFrom(std::span<uint8_t>) override {
    co_return nc::ReadFromResult{0, {}, nc::kEOF};
  }
  Task<nc::IoResult> WriteTo(std::span<const uint8_t> p, const nc::Addr&) override {
    co_return nc::IoResult{p.size(), {}};
  }
  Error Close() override { return {}; }
  nc::Addr LocalAddr() override { return nc::Addr::Udp(make_address("127.0.0.1"), 5353); }
  Error SetReadDeadline(nc::Deadline) override { return {}; }
  Error SetWriteDeadline(nc::Deadline) override { return {}; }

 private:
  nc::Executor ex_;
};

TEST(ConnWrapperTest, PacketConnNamesItselfAndResolvesThroughItsAdapter) {
  boost::asio::io_context ioc;
  auto adapter = std::make_shared<Base>(Named("srv", "proxy.example:1080"));
  auto a = NewPacketConn(std::make_shared<Quiet>(ioc.get_executor()), *adapter);
  auto b = NewPacketConn(std::make_shared<Quiet>(ioc.get_executor()), *adapter);
  nc::Addr local = a->LocalAddr();
  EXPECT_EQ(local.Network(), "srv");
  EXPECT_EQ(local.String().size(), 36u);
  EXPECT_NE(local.String(), b->LocalAddr().String());
  EXPECT_EQ(local.RawAddr().String(), "127.0.0.1:5353");
  EXPECT_EQ(a->RemoteDestination(), "proxy.example");
  EXPECT_EQ(a->Chains(), (constant::Chain{"srv"}));

  // An IP already set stays; the base resolves only what is missing.
  auto m = std::make_shared<constant::Metadata>();
  m->Host = "example.com";
  m->DstIP = make_address("192.0.2.1");
  EXPECT_FALSE(nc::RunTask(ioc, a->ResolveUDP(context::cancel::Context::Background(), m)));
  EXPECT_EQ(m->DstIP, make_address("192.0.2.1"));
}

TEST(SocksAddrTest, DestinationForms) {
  struct Case {
    std::string host;
    std::string ip;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {"ab.c", "", {3, 4, 'a', 'b', '.', 'c', 0x01, 0xbb}},
      {"", "1.2.3.4", {1, 1, 2, 3, 4, 0x01, 0xbb}},
      {"", "::ffff:1.2.3.4", {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4, 0x01, 0xbb}},
      {"", "", {3, 0, 0x01, 0xbb}},
  };
  for (const auto& c : cases) {
    constant::Metadata m;
    m.Host = c.host;
    if (!c.ip.empty()) m.DstIP = make_address(c.ip);
    m.DstPort = 443;
    auto got = serializesSocksAddr(m);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->bytes(), c.want) << c.host << c.ip;
  }
  constant::Metadata longName;
  longName.Host = std::string(256, 'a');
  EXPECT_FALSE(serializesSocksAddr(longName).ok());
}

TEST(ResolveTest, ServerUdpAddress) {
  boost::asio::io_context ioc;
  struct Case {
    std::string addr;
    std::string want;
  };
  const Case cases[] = {
      {"127.0.0.1:53", "127.0.0.1:53"},
      {"127.0.0.1", "address 127.0.0.1: missing port in address"},
      {"127.0.0.1:70000", "strconv.ParseUint: parsing \"70000\": value out of range"},
  };
  for (const auto& c : cases) {
    auto r = nc::RunTask(ioc, resolveUDPAddr("udp", c.addr, constant::IPv4Prefer));
    std::string got;
    if (r.ok()) {
      got = r->address().to_string() + ":" + std::to_string(r->port());
    } else {
      got = r.error().text();
    }
    EXPECT_EQ(got, c.want);
  }
}

// Gives a stream that counts its closes, or fails with `refusal`.
class CountingDialer final : public constant::Dialer {
 public:
  Error refusal;
  int closes = 0;
  std::string dialed;

  Task<Result<nc::ConnPtr>> DialContext(context::ContextPtr, std::string network,
                                        std::string address) override {
    dialed = network + " " + address;
    if (refusal) co_return refusal;
    auto ex = co_await boost::asio::this_coro::executor;
    co_return nc::ConnPtr(std::make_shared<Silent>(ex, &closes));
  }
  Task<Result<nc::PacketConnPtr>> ListenPacket(context::ContextPtr, std::string, std::string,
                                               nc::Addr) override {
    co_return ErrNoSupport;
  }
};

// An adapter whose protocol step either fails with `stepError` or passes the stream on.
class Stepped final : public Base {
 public:
  Stepped(std::shared_ptr<constant::Dialer> d, Error stepError)
      : Base(Named("stepped", "proxy.test:8080")), stepError_(std::move(stepError)) {
    dialer_ = std::move(d);
  }
  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr) override {
    const StreamStep step = [this](context::ContextPtr,
                                   nc::ConnPtr c) -> Task<Result<nc::ConnPtr>> {
      if (stepError_) co_return stepError_;
      co_return c;
    };
    co_return co_await DialStream(ctx, step);
  }

 private:
  Error stepError_;
};

TEST(BaseTest, DialStreamClosesTheServerStreamWhenTheStepFails) {
  struct Case {
    std::string refusal;
    std::string stepError;
    std::string want;  // error text, or "" for a connection
    int closes;
  };
  const Case cases[] = {
      {"refused", "", "proxy.test:8080 connect error: refused", 0},
      {"", "handshake failed", "handshake failed", 1},
      {"", "", "", 0},
  };
  for (const auto& c : cases) {
    boost::asio::io_context ioc;
    auto d = std::make_shared<CountingDialer>();
    if (!c.refusal.empty()) d->refusal = Error::New(c.refusal);
    auto adapter =
        std::make_shared<Stepped>(d, c.stepError.empty() ? Error{} : Error::New(c.stepError));
    auto got = nc::RunTask(ioc, adapter->DialContext(context::cancel::Context::Background(),
                                                     std::make_shared<constant::Metadata>()));
    EXPECT_EQ(d->dialed, "tcp proxy.test:8080");
    EXPECT_EQ(d->closes, c.closes) << c.want;
    if (c.want.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ((*got)->Chains(), (constant::Chain{"stepped"}));
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), c.want);
    }
  }
}

// Counts its closes.
class Closable final : public Base {
 public:
  explicit Closable(int* closes) : Base(Named("old")), closes_(closes) {}
  Error Close() override {
    ++*closes_;
    return Error::New("already gone");
  }
  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr, constant::MetadataPtr) override {
    auto ex = co_await boost::asio::this_coro::executor;
    co_return NewConn(std::make_shared<Silent>(ex), *this);
  }

 private:
  int* closes_;
};

TEST(AutoCloseTest, ClosesOnceExplicitlyOrAfterTheLastUser) {
  int closes = 0;
  std::vector<std::string> lines;
  {
    auto wrapper = NewAutoCloseProxyAdapter(std::make_shared<Closable>(&closes));
    EXPECT_EQ(wrapper->Close().text(), "already gone");
    EXPECT_EQ(wrapper->Close().text(), "already gone");
  }
  EXPECT_EQ(closes, 1);

  closes = 0;
  boost::asio::io_context ioc;
  constant::ConnPtr open;
  {
    auto wrapper = NewAutoCloseProxyAdapter(std::make_shared<Closable>(&closes));
    auto c = nc::RunTask(ioc, wrapper->DialContext(context::cancel::Context::Background(),
                                                   std::make_shared<constant::Metadata>()));
    ASSERT_TRUE(c.ok());
    open = *c;
  }
  EXPECT_EQ(closes, 0) << "an open connection keeps the adapter";
  open.reset();
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace tarsel::adapter::outbound
