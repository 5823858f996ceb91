#include "component/dialer/dialer.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/run_for_test.h"
#include "component/dialer/bind.h"
#include "component/resolver/resolver.h"
#include "context/cancel/context.h"

namespace tarsel::component::dialer {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using common::net::conn::RunTask;

// Answers every name with fixed addresses and records the families asked for.
class FakeResolver : public Resolver {
 public:
  explicit FakeResolver(std::vector<address> ips) : ips_(std::move(ips)) {}
  asio::awaitable<Result<std::vector<address>>> Lookup(std::string host,
                                                       LookupFamily family) override {
    families.push_back(family);
    if (host == "unresolvable.test") co_return Error::New("no such host");
    std::vector<address> out;
    for (const auto& ip : ips_) {
      bool v4 = ip.is_v4() || ip.to_v6().is_v4_mapped();
      if (family == LookupFamily::kV4 && !v4) continue;
      if (family == LookupFamily::kV6 && v4) continue;
      out.push_back(ip);
    }
    co_return out;
  }
  std::vector<LookupFamily> families;

 private:
  std::vector<address> ips_;
};

// Records every dial and refuses it with "refused <target>".
struct Recorder {
  std::vector<std::pair<std::string, std::string>> dials;
  NetDialerPtr Dialer() {
    return NetDialerFunc([this](std::string network, std::string target) -> Task<Result<ConnPtr>> {
      dials.emplace_back(network, target);
      co_return Error::New("refused " + target);
    });
  }
};

TEST(DialerTest, NetworkFixingResolutionAndErrorJoining) {
  asio::io_context ioc;
  auto resolver = std::make_shared<FakeResolver>(std::vector<address>{
      make_address("::ffff:192.0.2.1"), make_address("192.0.2.2"), make_address("2001:db8::1")});

  struct Case {
    std::string network;
    std::vector<Option> extra;
    std::vector<std::pair<std::string, std::string>> dials;
    std::string error;
  };
  std::vector<Case> cases = {
      // IPv4 only turns "udp6" into "udp4" and asks for IPv4 only; the mapped address is
      // dialled in dotted form.
      {"udp6",
       {WithOnlySingleStack(true)},
       {{"udp4", "192.0.2.1:443"}, {"udp4", "192.0.2.2:443"}},
       "refused 192.0.2.1:443\nrefused 192.0.2.2:443"},
      // Both families fail with IPv6 preferred: the preferred family's error comes first.
      {"tcp",
       {WithPreferIPv6()},
       {},
       "connect failed: refused [2001:db8::1]:443\n"
       "connect failed: refused 192.0.2.1:443\nrefused 192.0.2.2:443"},
      {"ip", {}, {}, "invalided network stack"},
  };
  for (auto& c : cases) {
    Recorder rec;
    std::vector<Option> opts = {WithResolver(resolver), WithNetDialer(rec.Dialer())};
    opts.insert(opts.end(), c.extra.begin(), c.extra.end());
    auto r = RunTask(ioc, DialContext(c.network, "example.test:443", opts));
    ASSERT_FALSE(r.ok()) << c.network;
    EXPECT_EQ(r.error().text(), c.error) << c.network;
    if (!c.dials.empty()) {
      EXPECT_EQ(rec.dials, c.dials) << c.network;
    }
  }
  EXPECT_EQ(resolver->families.front(), LookupFamily::kV4);

  Recorder rec;
  auto r = RunTask(ioc, DialContext("ip", "unresolvable.test:1",
                                    {WithResolver(resolver), WithNetDialer(rec.Dialer())}));
  EXPECT_EQ(r.error().text(), "dns resolve failed: no such host");
  auto bad = RunTask(ioc, DialContext("tcp", "no-port", {WithResolver(resolver)}));
  EXPECT_FALSE(bad.ok());
  EXPECT_TRUE(rec.dials.empty());
}

// The engine's resolver as the facade holds it: every name is 198.51.100.9.
class EngineResolver : public component::resolver::Resolver {
 public:
  explicit EngineResolver(bool usable) : usable_(usable) {}
  void ClearCache() override {}
  asio::awaitable<Result<dns::message::Message>> ExchangeContext(dns::message::Message) override {
    co_return Error::New("unused");
  }
  bool Invalid() const override { return usable_; }
  asio::awaitable<Result<std::vector<address>>> LookupIP(std::string) override {
    co_return std::vector<address>{make_address("198.51.100.9")};
  }
  asio::awaitable<Result<std::vector<address>>> LookupIPv4(std::string host) override {
    return LookupIP(host);
  }
  asio::awaitable<Result<std::vector<address>>> LookupIPv6(std::string) override {
    co_return Error::New("unused");
  }
  void ResetConnection() override {}
  asio::awaitable<Result<std::string>> ResolveECH(std::string) override {
    co_return Error::New("unused");
  }

 private:
  bool usable_;
};

// With the IP4P switch on, an address of the IP4P form is dialled as the IPv4 address and port
// it carries; other addresses, and every address with the switch off, are dialled as given.
TEST(DialerTest, DialsTheAddressAnIp4pAddressCarries) {
  asio::io_context ioc;
  struct Case {
    bool ip4p;
    std::string address;
    std::string target;
  };
  const Case cases[] = {
      {true, "[2001::1f90:c633:6407]:443", "198.51.100.7:8080"},
      {true, "[2001:db8::1]:443", "[2001:db8::1]:443"},
      {true, "192.0.2.1:443", "192.0.2.1:443"},
      {false, "[2001::1f90:c633:6407]:443", "[2001::1f90:c633:6407]:443"},
  };
  for (const Case& c : cases) {
    component::resolver::SetIP4PEnable(c.ip4p);
    Recorder rec;
    (void)RunTask(ioc, DialContext("tcp", c.address, {WithNetDialer(rec.Dialer())}));
    ASSERT_EQ(rec.dials.size(), 1u) << c.address;
    EXPECT_EQ(rec.dials[0].second, c.target) << c.address << (c.ip4p ? " (switch on)" : "");
  }
  component::resolver::SetIP4PEnable(false);
}

TEST(DialerTest, ADialWithoutItsOwnResolverAsksTheEnginesProxyServerResolver) {
  namespace facade = component::resolver;
  asio::io_context ioc;
  struct Case {
    std::shared_ptr<facade::Resolver> installed;
    std::string target;
  };
  const std::vector<Case> cases = {
      {std::make_shared<EngineResolver>(true), "198.51.100.9:443"},
      // Without a usable engine resolver the system's answers.
      {std::make_shared<EngineResolver>(false), "127.0.0.1:443"},
      {nullptr, "127.0.0.1:443"},
  };
  for (const auto& c : cases) {
    facade::ProxyServerHostResolver.store(c.installed);
    Recorder rec;
    auto r = RunTask(ioc, DialContext("tcp4", "localhost:443", {WithNetDialer(rec.Dialer())}));
    EXPECT_EQ(rec.dials, (std::vector<std::pair<std::string, std::string>>{{"tcp4", c.target}}));
  }
  facade::ProxyServerHostResolver.store(nullptr);
}

TEST(DialerTest, LaterOptionsOverrideEarlierOnes) {
  option o = applyOptions({WithInterface("a"), WithPreferIPv4(), WithTFO(true),
                           WithOptions({WithInterface("b"), WithPreferIPv6()})});
  EXPECT_EQ(o.interfaceName, "b");
  EXPECT_EQ(o.prefer, 6);
  EXPECT_TRUE(o.tfo);
  option replaced = applyOptions({WithTFO(true), WithOption(option{})});
  EXPECT_FALSE(replaced.tfo);
}

TEST(DialerTest, BindOutcomeCountsByNetwork) {
  Error b6 = Error::New("bind6: refused");
  Error b4 = Error::New("bind4: refused");
  auto v4 = std::optional<address>(make_address("192.0.2.1"));
  auto v6 = std::optional<address>(make_address("2001:db8::1"));
  struct Case {
    std::string network, socket_addr;
    std::optional<address> remote;
    Error bind6, bind4;
    std::string want;
  };
  std::vector<Case> cases = {
      {"tcp4", "192.0.2.1:0", v4, b6, {}, ""},
      {"tcp6", "[2001:db8::1]:0", v6, b6, {}, "bind6: refused"},
      {"udp4", "", v4, {}, b4, "bind4: refused"},
      {"udp6", "[::]:0", v4, b6, {}, ""},
      {"udp6", "[::]:0", v4, b6, b4, "bind6: refused (bind4: refused)"},
      {"udp6", "[2001:db8::2]:0", v4, b6, {}, "bind6: refused"},
      {"udp6", "[::]:0", v6, b6, {}, "bind6: refused"},
      {"udp", "[::]:0", v4, b6, b4, ""},
  };
  for (const auto& c : cases) {
    Error got = DecideBindOutcome(c.network, c.socket_addr, c.remote, c.bind6, c.bind4);
    EXPECT_EQ(got ? got.text() : "", c.want) << c.network << " " << c.socket_addr;
    if (c.want == "bind6: refused (bind4: refused)") {
      EXPECT_TRUE(Is(got, b6));
    }
  }
  for (const char* text : {"127.0.0.1", "::", "224.0.0.1", "169.254.1.1", "fe80::1",
                           "255.255.255.255", "::ffff:127.0.0.1"}) {
    EXPECT_FALSE(IsGlobalUnicast(make_address(text))) << text;
  }
  for (const char* text : {"192.168.1.10", "10.0.0.1", "2001:db8::1"}) {
    EXPECT_TRUE(IsGlobalUnicast(make_address(text))) << text;
  }
}

TEST(DialerTest, LoopbackDestinationSkipsBindingAndConnects) {
  asio::io_context ioc;
  asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
  auto port = std::to_string(acceptor.local_endpoint().port());
  // An interface that does not exist would fail any binding; loopback needs none.
  auto r = RunTask(ioc, DialContext("tcp", "127.0.0.1:" + port, {WithInterface("lo")}));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ((*r)->RemoteAddr().String(), "127.0.0.1:" + port);
  auto missing =
      RunTask(ioc, DialContext("tcp", "192.0.2.1:" + port, {WithInterface("no-such-iface0")}));
  EXPECT_EQ(missing.error().text(), "interface not found");
}

TEST(DialerTest, EndedContextStopsARunningConnect) {
  namespace cancel = context::cancel;
  asio::io_context ioc;
  // A listener whose accept queue is full drops further SYNs: a connect to it hangs.
  asio::ip::tcp::acceptor full(ioc);
  asio::ip::tcp::endpoint local(asio::ip::address_v4::loopback(), 0);
  full.open(local.protocol());
  full.bind(local);
  full.listen(0);
  asio::ip::tcp::socket queued(ioc);
  queued.connect(full.local_endpoint());
  const std::string target = "127.0.0.1:" + std::to_string(full.local_endpoint().port());

  enum class Ending { kDeadline, kCancelLater, kCancelledBefore };
  struct Case {
    Ending ending;
    Error want;
  };
  const Case cases[] = {
      {Ending::kDeadline, cancel::kDeadlineExceeded},
      {Ending::kCancelLater, cancel::kCanceled},
      {Ending::kCancelledBefore, cancel::kCanceled},
  };
  for (const auto& c : cases) {
    auto r = RunTask(ioc, [&]() -> Task<Result<ConnPtr>> {
      auto ex = co_await asio::this_coro::executor;
      const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      std::pair<cancel::ContextPtr, cancel::CancelFunc> ctx;
      if (c.ending == Ending::kDeadline) {
        ctx = cancel::Context::WithDeadline(cancel::Context::Background(), ex, soon);
      } else {
        ctx = cancel::Context::WithCancel(cancel::Context::Background());
      }
      if (c.ending == Ending::kCancelledBefore) ctx.second();
      auto timer = std::make_shared<asio::steady_timer>(ex, soon);
      if (c.ending == Ending::kCancelLater) {
        timer->async_wait([stop = ctx.second](boost::system::error_code) { stop(); });
      }
      auto d = NewDialer({});
      auto dialed = co_await d->DialContext(ctx.first, "tcp", target);
      timer->cancel();
      ctx.second();
      co_return dialed;
    }());
    ASSERT_FALSE(r.ok()) << "the connect must not complete";
    EXPECT_TRUE(Is(r.error(), c.want)) << r.error().text();
    EXPECT_EQ(r.error().text(), "dial tcp " + target + ": " + c.want.text());
  }
}

}  // namespace
}  // namespace tarsel::component::dialer
