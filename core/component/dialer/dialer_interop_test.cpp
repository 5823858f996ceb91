// The dialer in two network namespaces joined by veth pairs with netem delays: the dual-stack
// race, interface binding and TCP Fast Open against the kernel's own TCP.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <memory>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "component/dialer/dialer.h"
#include "component/iface/iface.h"
#include "platform/netif/fastopen.h"
#include "support/netns_pair.h"

namespace tarsel::component::dialer {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::tcp;
using common::net::conn::RunTask;
using Clock = std::chrono::steady_clock;
using nerovik::testing::NetnsPair;

// The dual-stack race's timing table: the families' link delays, whether IPv4 refuses, the
// dial options, and the family that wins within [min_ms, max_ms].
struct RaceCase {
  const char* what;
  int v4_ms, v6_ms;
  bool v4_fails;
  std::vector<Option> opts;
  const char* family;
  int min_ms, max_ms;
};

// Where the family that wins already tells the order, the upper bound only catches a hang: a
// busy machine can delay a timer by a good part of 100 ms.
std::vector<RaceCase> RaceTable() {
  return {
      {"no preference: first connection wins", 200, 50, false, {}, "v6", 40, 1000},
      {"IPv4 preferred and connects at 200 ms",
       200,
       50,
       false,
       {WithPreferIPv4()},
       "v4",
       190,
       1000},
      {"IPv4 preferred, still connecting at the 300 ms tick",
       1000,
       50,
       false,
       {WithPreferIPv4()},
       "v6",
       290,
       950},
      {"IPv4 preferred fails at 100 ms", 100, 50, true, {WithPreferIPv4()}, "v6", 90, 250},
  };
}

class DualResolver : public Resolver {
 public:
  asio::awaitable<Result<std::vector<address>>> Lookup(std::string, LookupFamily) override {
    co_return std::vector<address>{make_address(NetnsPair::kServerV4),
                                   make_address(NetnsPair::kServerV6)};
  }
};

class DialerNetnsTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kPort = 8443;

  void SetUp() override {
    if (auto why = NetnsPair::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ns_ = std::make_unique<NetnsPair>();
    iface::FlushCache();
  }
  void TearDown() override {
    acceptors_.clear();
    ns_.reset();
    iface::FlushCache();
  }

  // A server in the server namespace that accepts on `ip` and records each peer address.
  void Serve(const char* ip, uint16_t port, bool fast_open = false, std::string greeting = "") {
    ns_->EnterServer();
    auto acceptor = std::make_shared<tcp::acceptor>(ioc_);
    tcp::endpoint ep(make_address(ip), port);
    acceptor->open(ep.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    if (fast_open) {
      int qlen = 16;
      ::setsockopt(acceptor->native_handle(), IPPROTO_TCP, TCP_FASTOPEN, &qlen, sizeof(qlen));
    }
    acceptor->bind(ep);
    acceptor->listen();
    ns_->EnterClient();
    acceptors_.push_back(acceptor);
    asio::co_spawn(
        ioc_,
        [this, acceptor, greeting]() -> asio::awaitable<void> {
          for (;;) {
            auto socket =
                std::make_shared<tcp::socket>(co_await acceptor->async_accept(asio::use_awaitable));
            peers_.push_back(socket->remote_endpoint().address().to_string());
            if (!greeting.empty()) {
              co_await asio::async_write(*socket, asio::buffer(greeting), asio::use_awaitable);
            }
            asio::co_spawn(
                ioc_,
                [this, socket]() -> asio::awaitable<void> {
                  std::vector<char> buf(256);
                  for (;;) {
                    size_t n =
                        co_await socket->async_read_some(asio::buffer(buf), asio::use_awaitable);
                    received_.append(buf.data(), n);
                  }
                },
                asio::detached);
          }
        },
        asio::detached);
  }

  struct Outcome {
    Result<ConnPtr> conn;
    std::chrono::milliseconds elapsed;
  };

  Outcome DialTimed(std::vector<Option> opts) {
    opts.push_back(WithResolver(std::make_shared<DualResolver>()));
    auto start = Clock::now();
    std::optional<Result<ConnPtr>> out;
    asio::co_spawn(
        ioc_,
        [&]() -> asio::awaitable<void> {
          std::string network = "tcp";
          std::string target = "dual.test:" + std::to_string(kPort);
          out.emplace(co_await DialContext(network, target, opts));
          // Let the racer that lost finish, so no task outlives the test case.
          asio::steady_timer t(ioc_, std::chrono::milliseconds(1100));
          co_await t.async_wait(asio::use_awaitable);
          for (auto& a : acceptors_)
            a->close();
        },
        asio::detached);
    auto elapsed = std::chrono::milliseconds(0);
    while (!out) {
      ioc_.run_one();
      if (out)
        elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
    ioc_.run();
    ioc_.restart();
    return {std::move(*out), elapsed};
  }

  static std::string Family(const Result<ConnPtr>& c) {
    return (*c)->RemoteAddr().IP().is_v4() ? "v4" : "v6";
  }

  asio::io_context ioc_;
  std::unique_ptr<NetnsPair> ns_;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors_;
  std::vector<std::string> peers_;
  std::string received_;
};

// The same race over real links; dual_stack_race_test.cpp runs its table on every machine.
TEST_F(DialerNetnsTest, DualStackRaceFollowsTheTimingTable) {
  if (!ns_->HasNetem()) GTEST_SKIP() << "the kernel has no netem qdisc for link delays";
  for (const auto& c : RaceTable()) {
    ns_->SetDelays(c.v4_ms, c.v6_ms);
    acceptors_.clear();
    if (!c.v4_fails) Serve(NetnsPair::kServerV4, kPort);
    Serve(NetnsPair::kServerV6, kPort);
    ns_->EnterClient();
    auto outcome = DialTimed(c.opts);
    ASSERT_TRUE(outcome.conn.ok()) << c.what << ": " << outcome.conn.error().text();
    EXPECT_EQ(Family(outcome.conn), c.family) << c.what;
    EXPECT_GE(outcome.elapsed.count(), c.min_ms) << c.what;
    EXPECT_LE(outcome.elapsed.count(), c.max_ms) << c.what;
    (*outcome.conn)->Close();
  }
}

TEST_F(DialerNetnsTest, BothFamiliesFailingGiveOneLineEach) {
  ns_->SetDelays(0, 0);
  ns_->EnterClient();
  auto outcome = DialTimed({WithPreferIPv6()});
  ASSERT_FALSE(outcome.conn.ok());
  std::string text = outcome.conn.error().text();
  auto newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos) << text;
  EXPECT_EQ(text.rfind("connect failed: ", 0), 0u) << text;
  EXPECT_NE(text.substr(0, newline).find("[fd00:213:6::2]:8443"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n', newline + 1), std::string::npos) << text;
}

TEST_F(DialerNetnsTest, BoundDialLeavesThroughTheInterface) {
  ns_->SetDelays(0, 0);
  Serve(NetnsPair::kServerV4, kPort);
  ns_->EnterClient();
  std::string target = std::string(NetnsPair::kServerV4) + ":" + std::to_string(kPort);
  const std::vector<std::string> ifaces = {"", "v6c", "v4c"};
  std::vector<std::string> errors;
  std::string fallback_local;
  RunTask(ioc_, [&]() -> asio::awaitable<void> {
    std::string network = "tcp4";
    for (const auto& name : ifaces) {
      std::vector<Option> opts;
      if (!name.empty()) opts.push_back(WithInterface(name));
      auto c = co_await DialContext(network, target, opts);
      if (!c) {
        errors.push_back(name + ": " + c.error().text());
        continue;
      }
      asio::steady_timer t(ioc_, std::chrono::milliseconds(50));
      co_await t.async_wait(asio::use_awaitable);
      (*c)->Close();
    }
    // Bound by the interface's own address instead of its index.
    std::vector<Option> fallback = {WithInterface("v6c"), WithFallbackBind(true)};
    auto c = co_await DialContext(network, target, fallback);
    if (c) {
      fallback_local = (*c)->LocalAddr().IP().to_string();
      asio::steady_timer t(ioc_, std::chrono::milliseconds(50));
      co_await t.async_wait(asio::use_awaitable);
      (*c)->Close();
    } else {
      errors.push_back(c.error().text());
    }
    for (auto& a : acceptors_)
      a->close();
  }());
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(peers_.size(), 4u);
  EXPECT_EQ(peers_[0], NetnsPair::kClientV4);
  EXPECT_EQ(peers_[1], NetnsPair::kClientV4OnV6Link);
  EXPECT_EQ(peers_[2], NetnsPair::kClientV4);
  EXPECT_EQ(fallback_local, NetnsPair::kClientV4OnV6Link);
}

TEST_F(DialerNetnsTest, FastOpenDataRidesTheSyn) {
  ns_->SetDelays(0, 0);
  Serve(NetnsPair::kServerV4, kPort, /*fast_open=*/true);
  ns_->EnterClient();
  std::string target = std::string(NetnsPair::kServerV4) + ":" + std::to_string(kPort);
  std::vector<bool> syn_data;
  std::vector<std::string> errors;
  const std::vector<std::string> payloads = {"first;", "second;"};
  const std::string early = "connected early";
  RunTask(ioc_, [&]() -> asio::awaitable<void> {
    for (const auto& payload : payloads) {
      std::string network = "tcp";
      std::vector<Option> tfo = {WithTFO(true)};
      auto c = co_await DialContext(network, target, tfo);
      if (!c) {
        errors.push_back(c.error().text());
        continue;
      }
      if ((*c)->NeedHandshake() != std::optional<bool>(true)) errors.push_back(early);
      auto w =
          co_await (*c)->Write({reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
      if (w.err) errors.push_back(w.err.text());
      auto* tcp_conn = dynamic_cast<common::net::conn::TcpConn*>((*c)->Upstream());
      if (tcp_conn) {
        syn_data.push_back(platform::netif::SynDataAccepted(tcp_conn->socket().native_handle()));
      }
      asio::steady_timer t(ioc_, std::chrono::milliseconds(50));
      co_await t.async_wait(asio::use_awaitable);
      (*c)->Close();
    }
    for (auto& a : acceptors_)
      a->close();
  }());
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(received_, "first;second;");
  // The first connection fetches the cookie; the second carries its data in the SYN.
  ASSERT_EQ(syn_data.size(), 2u);
  EXPECT_FALSE(syn_data[0]);
  EXPECT_TRUE(syn_data[1]);
}

TEST_F(DialerNetnsTest, FastOpenToAServerThatSpeaksFirst) {
  ns_->SetDelays(0, 0);
  Serve(NetnsPair::kServerV4, kPort, /*fast_open=*/true, "220 ready\r\n");
  ns_->EnterClient();
  std::string target = std::string(NetnsPair::kServerV4) + ":" + std::to_string(kPort);
  std::string greeting;
  std::string error;
  RunTask(ioc_, [&]() -> asio::awaitable<void> {
    std::string network = "tcp";
    std::vector<Option> tfo = {WithTFO(true)};
    auto c = co_await DialContext(network, target, tfo);
    if (!c) {
      error = c.error().text();
      co_return;
    }
    std::vector<uint8_t> buf(64);
    auto r = co_await (*c)->Read(buf);
    if (r.err) error = r.err.text();
    greeting.assign(reinterpret_cast<char*>(buf.data()), r.n);
    (*c)->Close();
    for (auto& a : acceptors_)
      a->close();
  }());
  EXPECT_EQ(error, "");
  EXPECT_EQ(greeting, "220 ready\r\n");
}

// A stand-in stream whose remote address tells which family was dialled.
class FamilyConn final : public common::net::conn::Conn {
 public:
  FamilyConn(common::net::conn::Executor ex, bool v6) : ex_(ex), v6_(v6) {}
  common::net::conn::Executor get_executor() override { return ex_; }
  Task<common::net::conn::IoResult> Read(std::span<uint8_t>) override {
    co_return common::net::conn::IoResult{};
  }
  Task<common::net::conn::IoResult> Write(std::span<const uint8_t>) override {
    co_return common::net::conn::IoResult{};
  }
  Error Close() override { return {}; }
  common::net::conn::Addr LocalAddr() override { return {}; }
  common::net::conn::Addr RemoteAddr() override {
    return common::net::conn::Addr::Tcp(v6_ ? make_address("::1") : make_address("127.0.0.1"), 1);
  }
  Error SetReadDeadline(common::net::conn::Deadline) override { return {}; }
  Error SetWriteDeadline(common::net::conn::Deadline) override { return {}; }

 private:
  common::net::conn::Executor ex_;
  bool v6_;
};

// The same timing table where the kernel has no link delays: each family's dial is a real
// loopback connection that completes (or fails) after the family's delay.
TEST(DialerRaceTest, TimingTableWithDelayedDials) {
  for (const auto& c : RaceTable()) {
    asio::io_context ioc;
    auto delayed = NetDialerFunc([&](std::string, std::string target) -> Task<Result<ConnPtr>> {
      bool v6 = target.front() == '[';
      asio::steady_timer t(ioc, std::chrono::milliseconds(v6 ? c.v6_ms : c.v4_ms));
      co_await t.async_wait(asio::use_awaitable);
      if (!v6 && c.v4_fails) co_return Error::New("refused");
      co_return ConnPtr(std::make_shared<FamilyConn>(ioc.get_executor(), v6));
    });
    std::vector<Option> opts = c.opts;
    opts.push_back(WithNetDialer(delayed));
    opts.push_back(WithResolver(std::make_shared<DualResolver>()));
    auto start = Clock::now();
    std::optional<Result<ConnPtr>> out;
    std::chrono::milliseconds elapsed{0};
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
          std::string network = "tcp";
          std::string target = "dual.test:443";
          out.emplace(co_await DialContext(network, target, opts));
          elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        },
        asio::detached);
    ioc.run();
    ASSERT_TRUE(out && out->ok()) << c.what;
    std::string family = (**out)->RemoteAddr().IP().is_v4() ? "v4" : "v6";
    EXPECT_EQ(family, c.family) << c.what;
    EXPECT_GE(elapsed.count(), c.min_ms) << c.what;
    EXPECT_LE(elapsed.count(), c.max_ms) << c.what;
  }
}

}  // namespace
}  // namespace tarsel::component::dialer
