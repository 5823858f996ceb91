// Groups over real SOCKS5 members: microsocks instances, each in a network namespace of its
// own behind a delay of 20, 50 or 100 ms, with nginx answering the test URL with 204. The
// health checks measure the members for real; the groups choose from what they measured.
//
// Delays come from netem on the namespace's link when the kernel has it, else from a relay in
// front of the member that holds back each answer by the delay (one delay per round trip, as
// netem on the member's side of the link would).
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <fstream>
#include <thread>

#include "adapter/outbound/direct.h"
#include "adapter/outbound/register.h"
#include "adapter/outboundgroup/fallback.h"
#include "adapter/outboundgroup/load_balance.h"
#include "adapter/outboundgroup/urltest.h"
#include "adapter/parser.h"
#include "adapter/provider/compatible_provider.h"
#include "adapter/proxy.h"
#include "common/net/conn/run_for_test.h"
#include "context/cancel/context.h"
#include "support/netns.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"

namespace tarsel::adapter::outboundgroup {
namespace {
namespace asio = boost::asio;
using asio::ip::tcp;
using common::net::conn::Task;
using nerovik::testing::NetNamespace;
using nerovik::testing::NginxServer;
using nerovik::testing::PeerProcess;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

bool WaitListening(const tcp::endpoint& at, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    asio::io_context ioc;
    tcp::socket s(ioc);
    boost::system::error_code ec;
    s.connect(at, ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Runs asio work on a thread of its own until destroyed.
class Loop {
 public:
  Loop() : guard_(asio::make_work_guard(ioc_)), thread_([this] { ioc_.run(); }) {}
  ~Loop() { Stop(); }
  // Ends the thread; what is still pending goes with the io_context.
  void Stop() {
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }
  asio::io_context& Context() { return ioc_; }

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// Forwards connections to `target`, holding back what the target sends by the delay.
class DelayRelay {
 public:
  DelayRelay(tcp::endpoint target, int delay_ms)
      : target_(target), delay_ms_(std::make_shared<std::atomic<int>>(delay_ms)) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor_.listen();
    asio::co_spawn(acceptor_.get_executor(), Accept(), asio::detached);
  }
  // The loop's thread uses the acceptor: it ends before the acceptor goes.
  ~DelayRelay() { loop_.Stop(); }
  tcp::endpoint Endpoint() const { return acceptor_.local_endpoint(); }
  void SetDelay(int ms) { delay_ms_->store(ms); }

 private:
  struct Chunk {
    Clock::time_point due;
    std::vector<uint8_t> data;  // empty: the sender finished
  };
  using Socket = std::shared_ptr<tcp::socket>;

  asio::awaitable<void> Accept() {
    for (;;) {
      auto accepted = co_await acceptor_.async_accept(kTuple);
      if (std::get<0>(accepted)) co_return;
      auto client = std::make_shared<tcp::socket>(std::move(std::get<1>(accepted)));
      asio::co_spawn(acceptor_.get_executor(), Serve(client, target_, delay_ms_), asio::detached);
    }
  }

  static asio::awaitable<void> Serve(Socket client, tcp::endpoint target,
                                     std::shared_ptr<std::atomic<int>> delay) {
    auto upstream = std::make_shared<tcp::socket>(client->get_executor());
    auto connected = co_await upstream->async_connect(target, kTuple);
    if (std::get<0>(connected)) {
      // As a refused connection shows through a proxy: the client's stream just ends.
      co_await asio::steady_timer(client->get_executor(), std::chrono::milliseconds(*delay))
          .async_wait(kTuple);
      co_return;
    }
    auto ex = client->get_executor();
    asio::co_spawn(ex, Pipe(client, upstream), asio::detached);
    co_await DelayedPipe(upstream, client, delay);
  }

  static asio::awaitable<void> Pipe(Socket from, Socket to) {
    std::vector<uint8_t> buf(16 * 1024);
    for (;;) {
      auto got = co_await from->async_read_some(asio::buffer(buf), kTuple);
      const size_t n = std::get<1>(got);
      if (n > 0) {
        auto sent = co_await asio::async_write(*to, asio::buffer(buf.data(), n), kTuple);
        if (std::get<0>(sent)) break;
      }
      if (std::get<0>(got)) break;
    }
    boost::system::error_code ec;
    to->shutdown(tcp::socket::shutdown_send, ec);
  }

  static asio::awaitable<void> DelayedPipe(Socket from, Socket to,
                                           std::shared_ptr<std::atomic<int>> delay) {
    auto queue = std::make_shared<std::deque<Chunk>>();
    auto wake = std::make_shared<asio::steady_timer>(to->get_executor());
    asio::co_spawn(to->get_executor(), Deliver(queue, wake, to), asio::detached);
    std::vector<uint8_t> buf(16 * 1024);
    for (;;) {
      auto got = co_await from->async_read_some(asio::buffer(buf), kTuple);
      const size_t n = std::get<1>(got);
      const auto due = Clock::now() + std::chrono::milliseconds(delay->load());
      if (n > 0) queue->push_back({due, std::vector<uint8_t>(buf.begin(), buf.begin() + n)});
      if (std::get<0>(got)) queue->push_back({due, {}});
      wake->cancel();
      if (std::get<0>(got)) co_return;
    }
  }

  static asio::awaitable<void> Deliver(std::shared_ptr<std::deque<Chunk>> queue,
                                       std::shared_ptr<asio::steady_timer> wake, Socket to) {
    for (;;) {
      if (queue->empty()) {
        wake->expires_at(Clock::time_point::max());
        auto woken = co_await wake->async_wait(kTuple);
        (void)woken;
        continue;
      }
      Chunk chunk = std::move(queue->front());
      queue->pop_front();
      asio::steady_timer at(to->get_executor(), chunk.due);
      auto waited = co_await at.async_wait(kTuple);
      (void)waited;
      boost::system::error_code ec;
      if (chunk.data.empty()) {
        to->shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
      auto sent = co_await asio::async_write(*to, asio::buffer(chunk.data), kTuple);
      if (std::get<0>(sent)) {
        to->close(ec);
        co_return;
      }
    }
  }

  Loop loop_;
  tcp::acceptor acceptor_{loop_.Context()};
  tcp::endpoint target_;
  std::shared_ptr<std::atomic<int>> delay_ms_;
};

// A test URL server that holds every request for a while before answering 204, and tells how
// many requests it held at the same time at most.
class CountingServer {
 public:
  CountingServer(const std::string& address, std::chrono::milliseconds hold) : hold_(hold) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(tcp::endpoint(asio::ip::make_address(address), 0));
    acceptor_.listen(64);
    asio::co_spawn(acceptor_.get_executor(), Accept(), asio::detached);
  }
  // The loop's thread uses the acceptor: it ends before the acceptor goes.
  ~CountingServer() { loop_.Stop(); }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  int MaxInFlight() const { return max_.load(); }
  int Requests() const { return total_.load(); }

 private:
  asio::awaitable<void> Accept() {
    for (;;) {
      auto accepted = co_await acceptor_.async_accept(kTuple);
      if (std::get<0>(accepted)) co_return;
      asio::co_spawn(acceptor_.get_executor(),
                     Serve(std::make_shared<tcp::socket>(std::move(std::get<1>(accepted)))),
                     asio::detached);
    }
  }

  asio::awaitable<void> Serve(std::shared_ptr<tcp::socket> s) {
    std::string head;
    std::vector<char> buf(4096);
    while (head.find("\r\n\r\n") == std::string::npos) {
      auto got = co_await s->async_read_some(asio::buffer(buf), kTuple);
      head.append(buf.data(), std::get<1>(got));
      if (std::get<0>(got)) co_return;
    }
    ++total_;
    const int now = ++in_flight_;
    int seen = max_.load();
    while (now > seen && !max_.compare_exchange_weak(seen, now)) {
    }
    asio::steady_timer hold(s->get_executor(), hold_);
    auto waited = co_await hold.async_wait(kTuple);
    (void)waited;
    --in_flight_;
    static const std::string answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    auto sent = co_await asio::async_write(*s, asio::buffer(answer), kTuple);
    (void)sent;
  }

  std::chrono::milliseconds hold_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_{0};
  std::atomic<int> total_{0};
  Loop loop_;
  tcp::acceptor acceptor_{loop_.Context()};
};

// One microsocks in a namespace of its own, behind its delay.
class Member {
 public:
  Member(std::string name, int delay_ms, bool netem)
      : name_(std::move(name)), ns_(name_), link_(ns_.LinkToHost()) {
    if (netem) {
      ns_.SetDelay(link_.inside_dev, delay_ms);
    } else {
      relay_ = std::make_unique<DelayRelay>(Server(), delay_ms);
    }
    Start();
  }
  const std::string& Name() const { return name_; }
  const std::string& HostIp() const { return link_.host_ip; }
  // Where the engine dials the member.
  tcp::endpoint Endpoint() const { return relay_ ? relay_->Endpoint() : Server(); }
  void SetDelay(int ms) {
    if (relay_) {
      relay_->SetDelay(ms);
    } else {
      ns_.SetDelay(link_.inside_dev, ms);
    }
  }
  // Starts the server unless it runs.
  void Start() {
    if (socks_.Started() && socks_.Running()) return;
    socks_ = ns_.Start({"microsocks", "-i", link_.inside_ip, "-p", "1080"},
                       {.log_file = "/dev/null", .env = {}});
    ASSERT_TRUE(WaitListening(Server(), std::chrono::seconds(5))) << name_;
  }
  void Stop() { socks_.Stop(); }

 private:
  tcp::endpoint Server() const { return {asio::ip::make_address(link_.inside_ip), 1080}; }

  std::string name_;
  NetNamespace ns_;
  NetNamespace::HostLink link_;
  std::unique_ptr<DelayRelay> relay_;
  PeerProcess socks_;
};

class GroupsInteropTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!NetNamespace::Unavailable().empty() ||
        nerovik::testing::FindProgram("microsocks").empty() ||
        nerovik::testing::FindProgram("nginx").empty()) {
      return;
    }
    const bool netem = NetNamespace::HasNetem();
    members_ = new std::vector<std::unique_ptr<Member>>();
    for (auto [name, ms] : {std::pair{"m20", 20}, {"m50", 50}, {"m100", 100}})
      members_->push_back(std::make_unique<Member>(name, ms, netem));
    nginx_ = new NginxServer({.locations = "location /generate_204 { return 204; }",
                              .host = members_->front()->HostIp()});
    if (nginx_->Ready()) url_ = nginx_->Url("/generate_204");
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete members_;
    nginx_ = nullptr;
    members_ = nullptr;
  }

  void SetUp() override {
    if (!members_) GTEST_SKIP() << "needs root, iproute2, microsocks and nginx";
    ASSERT_FALSE(url_.empty()) << "nginx did not start";
    for (auto& m : *members_) {
      m->Start();  // a test may have stopped one
      m->SetDelay(DelayOf(m->Name()));
    }
  }
  static int DelayOf(const std::string& name) { return std::stoi(name.substr(1)); }
  Member& Get(const std::string& name) {
    for (auto& m : *members_) {
      if (m->Name() == name) return *m;
    }
    throw std::runtime_error("no member " + name);
  }

  // A fresh wrapper (no history) over the engine's SOCKS5 outbound to `server`, built from a
  // "proxies" entry as the configuration would.
  static std::shared_ptr<constant::Proxy> Socks5Proxy(const std::string& name,
                                                      const tcp::endpoint& server) {
    outbound::RegisterProxyTypes();
    using common::structure::Value;
    Value entry = Value::MakeMap();
    entry.Set("name", Value::String(name));
    entry.Set("type", Value::String("socks5"));
    entry.Set("server", Value::String(server.address().to_string()));
    entry.Set("port", Value::Int(server.port()));
    auto parsed = ParseProxy(entry);
    if (!parsed.ok()) throw std::runtime_error(parsed.error().text());
    return parsed.value();
  }

  // Fresh wrappers over the members, in the order given.
  std::vector<std::shared_ptr<constant::Proxy>> Proxies(std::vector<std::string> names) {
    std::vector<std::shared_ptr<constant::Proxy>> out;
    for (const auto& n : names)
      out.push_back(Socks5Proxy(n, Get(n).Endpoint()));
    return out;
  }

  std::shared_ptr<provider::CompatibleProvider> Provider(
      std::vector<std::shared_ptr<constant::Proxy>> proxies) {
    provider::SteadyNow now = [clock = clock_] {
      return Clock::time_point(std::chrono::milliseconds(clock->load()));
    };
    auto hc = std::make_shared<provider::HealthCheck>(proxies, url_, 3000, 0, false,
                                                      common::utils::IntRanges<uint16_t>{}, now);
    return provider::NewCompatibleProvider("members", proxies, hc).value();
  }

  GroupBaseOption Base(std::shared_ptr<provider::CompatibleProvider> provider) {
    GroupBaseOption o;
    o.Name = "group";
    o.EmptyFallback = NewProxy(outbound::NewCompatible());
    o.Providers = {std::move(provider)};
    return o;
  }

  // Dials the test URL's server through `group`; the error text, or "" on success.
  std::string Dial(constant::ProxyAdapter& group) {
    auto metadata = std::make_shared<constant::Metadata>();
    const std::string hostport = url_.substr(7, url_.find('/', 7) - 7);
    EXPECT_FALSE(metadata->SetRemoteAddress(hostport));
    asio::io_context ioc;
    return common::net::conn::RunTask(ioc, [&]() -> Task<std::string> {
      auto dialed = co_await group.DialContext(context::Context::Background(), metadata);
      if (!dialed.ok()) co_return dialed.error().text();
      dialed.value()->Close();
      co_return std::string();
    }());
  }

  // Waits up to `limit` for `pred`.
  template <class Pred>
  static bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(8)) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
  }

  // A check asked for within a second of the last one runs nothing: move the checks' clock on.
  void NextCheckWindow() { *clock_ += 1000; }

  static std::vector<std::unique_ptr<Member>>* members_;
  static NginxServer* nginx_;
  static std::string url_;
  std::shared_ptr<std::atomic<int64_t>> clock_ = std::make_shared<std::atomic<int64_t>>(0);  // ms
};

std::vector<std::unique_ptr<Member>>* GroupsInteropTest::members_ = nullptr;
NginxServer* GroupsInteropTest::nginx_ = nullptr;
std::string GroupsInteropTest::url_;

TEST_F(GroupsInteropTest, UrlTestPicksFastestHoldsWithinToleranceAndMovesAfterFailures) {
  auto provider = Provider(Proxies({"m100", "m50", "m20"}));
  auto holding = NewURLTest(1000, Base(provider), {false, url_, "204"}).value();
  auto eager = NewURLTest(0, Base(provider), {false, url_, "204"}).value();
  provider->HealthCheck();
  EXPECT_EQ(holding->Now(), "m20");
  EXPECT_EQ(eager->Now(), "m20");
  const auto& proxies = provider->Proxies();
  EXPECT_LT(proxies[2]->LastDelayForTestUrl(url_), proxies[1]->LastDelayForTestUrl(url_));
  EXPECT_LT(proxies[1]->LastDelayForTestUrl(url_), proxies[0]->LastDelayForTestUrl(url_));

  // m20 becomes a little slower than m50: within the tolerance the current member stays.
  Get("m20").SetDelay(75);
  NextCheckWindow();
  holding->FailureCheck();
  eager->ForceSet("");  // forget the cached choice without another check
  EXPECT_GT(proxies[2]->LastDelayForTestUrl(url_), proxies[1]->LastDelayForTestUrl(url_));
  EXPECT_EQ(holding->Now(), "m20");
  EXPECT_EQ(eager->Now(), "m50");

  // m20 dies: failed dials trigger a check, and the group moves at once.
  Get("m20").Stop();
  NextCheckWindow();
  for (int i = 0; i < 5; ++i)
    EXPECT_NE(Dial(*holding), "");
  EXPECT_TRUE(Eventually([&] { return holding->Now() == "m50"; })) << holding->Now();
  EXPECT_EQ(Dial(*holding), "");
}

TEST_F(GroupsInteropTest, FallbackLeavesAKilledMemberAndReturnsWhenItIsBack) {
  auto provider = Provider(Proxies({"m20", "m50", "m100"}));
  auto group = NewFallback(Base(provider), {false, url_, "204"}).value();
  provider->HealthCheck();
  EXPECT_EQ(group->Now(), "m20");
  EXPECT_EQ(Dial(*group), "");

  Get("m20").Stop();
  NextCheckWindow();
  for (int i = 0; i < 5; ++i)
    EXPECT_NE(Dial(*group), "");
  EXPECT_TRUE(Eventually([&] { return group->Now() == "m50"; })) << group->Now();
  EXPECT_EQ(Dial(*group), "");

  // A check asked for while the failure-triggered one still runs joins it; ask until one runs
  // after the restart.
  Get("m20").Start();
  EXPECT_TRUE(Eventually([&] {
    NextCheckWindow();
    provider->HealthCheck();
    return group->Now() == "m20";
  }));
  EXPECT_EQ(Dial(*group), "");
}

TEST_F(GroupsInteropTest, RoundRobinSkipsADeadMemberAndHashingKeepsASiteTogether) {
  auto provider = Provider(Proxies({"m20", "m50", "m100"}));
  auto rr = NewLoadBalance("round-robin", Base(provider), false, url_, "204").value();
  Get("m50").Stop();
  provider->HealthCheck();
  std::vector<std::string> used;
  constant::Metadata any;
  for (int i = 0; i < 4; ++i) {
    used.push_back(rr->Unwrap(any, false)->Name());  // the member of the next dial
    EXPECT_EQ(Dial(*rr), "") << i;
  }
  EXPECT_EQ(used, (std::vector<std::string>{"m20", "m100", "m20", "m100"}));

  auto hashing = NewLoadBalance("consistent-hashing", Base(provider), false, url_, "204").value();
  constant::Metadata www, mail;
  www.Host = "www.example.co.uk";
  mail.Host = "mail.example.co.uk";
  auto chosen = hashing->Unwrap(www, true);
  EXPECT_EQ(chosen->Name(), hashing->Unwrap(mail, true)->Name());
  EXPECT_NE(chosen->Name(), "m50");
}

TEST_F(GroupsInteropTest, HealthCheckOfManyProxiesKeepsTenTestsInFlight) {
  CountingServer server(Get("m20").HostIp(), std::chrono::milliseconds(150));
  const std::string base = "http://" + Get("m20").HostIp() + ":" + std::to_string(server.Port());
  std::vector<std::shared_ptr<constant::Proxy>> proxies;
  for (int i = 0; i < 25; ++i)
    proxies.push_back(Socks5Proxy("p" + std::to_string(i), Get("m20").Endpoint()));
  auto hc = std::make_shared<provider::HealthCheck>(proxies, base + "/a", 5000, 0, false,
                                                    common::utils::IntRanges<uint16_t>{});
  hc->RegisterHealthCheckTask(base + "/b", {}, "", 0);
  hc->CheckBlocking();
  EXPECT_EQ(server.Requests(), 50);
  EXPECT_LE(server.MaxInFlight(), static_cast<int>(provider::kMaxConcurrentTests));
  EXPECT_GE(server.MaxInFlight(), 2);  // the tests did overlap
  for (const auto& p : proxies)
    EXPECT_TRUE(p->AliveForTestUrl(base + "/b")) << p->Name();
}

}  // namespace
}  // namespace tarsel::adapter::outboundgroup
