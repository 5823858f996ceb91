#include "ntp/ntp/service.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <regex>
#include <thread>

#include "common/ntp/clock.h"
#include "component/dialer/dialer.h"
#include "component/proxydialer/proxydialer.h"
#include "ntp/ntp/fake_server_for_test.h"
#include "ntp/ntp/log_lines_for_test.h"
#include "platform/systemclock/fake_systemclock.h"

namespace tarsel::ntp::ntp {
namespace {

using namespace std::chrono_literals;
using platform::systemclock::FakeSystemClock;
using testing::FakeSntpServer;
using testing::NtpLogLines;

// Whether `actual` lies within `tolerance` of `want`.
::testing::AssertionResult Near(std::chrono::nanoseconds actual, std::chrono::nanoseconds want,
                                std::chrono::nanoseconds tolerance = 500ms) {
  if (actual > want - tolerance && actual < want + tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual.count() << " ns, want about " << want.count();
}

// The services run on an io_context of the test's own; at the end the current service is
// stopped and the thread waits until its loop has ended.
class NtpServiceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ReCreateService(ioc_.get_executor(), {});
    work_.reset();
    thread_.join();
  }

  Settings Direct(const std::string& server, std::chrono::nanoseconds interval = 1min) {
    Settings s;
    s.server = server;
    s.interval = interval;
    s.dialer = component::dialer::NewDialer({});
    return s;
  }
  void Start(Settings s) { ReCreateService(ioc_.get_executor(), std::move(s)); }

  boost::asio::io_context ioc_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
      ioc_.get_executor()};
  std::thread thread_{[this] { ioc_.run(); }};
};

TEST_F(NtpServiceTest, TheMeasuredOffsetMovesNowAndIsLoggedWithItsDirection) {
  const struct {
    std::chrono::nanoseconds skew;
    const char* line;
  } cases[] = {
      {2s, "System clock is behind NTP time by "},
      {-3s, "System clock is ahead of NTP time by "},
  };
  for (const auto& c : cases) {
    FakeSntpServer server(c.skew);
    NtpLogLines log;
    Start(Direct(server.Address()));
    const std::string line = log.WaitFor(c.line);
    ASSERT_NE(line, "") << c.line;
    // The amount is a duration text: "1.999873s", "3.000112s" or "2s".
    EXPECT_TRUE(std::regex_match(line.substr(std::string(c.line).size()),
                                 std::regex(R"([0-9]+(\.[0-9]+)?s)")))
        << line;
    EXPECT_TRUE(Near(common::ntp::Offset(), c.skew));
    EXPECT_TRUE(Near(common::ntp::Now() - std::chrono::system_clock::now(), c.skew));
  }
}

// A server whose times equal the client's own (a local clock that stands still) gives an
// offset of exactly zero: no behind or ahead line, and the written time is the server's.
TEST_F(NtpServiceTest, AZeroOffsetLogsNoDirectionAndStoresZero) {
  const auto still = std::chrono::system_clock::time_point{} + 1797559096s;
  FakeSntpServer server(0s);
  server.StandStillAt(still);
  auto clock = std::make_shared<FakeSystemClock>();
  NtpLogLines log;
  Settings s = Direct(server.Address());
  s.local_clock = [still] { return still; };
  s.sync_system_time = true;
  s.system_clock = clock;
  Start(std::move(s));
  const std::string written = log.WaitFor("Sync system time success: ");
  ASSERT_NE(written, "");
  EXPECT_TRUE(std::regex_match(
      written, std::regex(R"(Sync system time success: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4})")))
      << written;
  EXPECT_EQ(log.Count("System clock is"), 0);
  EXPECT_EQ(common::ntp::Offset(), 0ns);
  EXPECT_EQ(clock->Sets(), std::vector<std::chrono::system_clock::time_point>{still});
}

// Without the privilege to change the time the first measurement logs the write error; later
// ones only store the offset.
TEST_F(NtpServiceTest, AFailedSystemClockWriteIsNotTriedAgain) {
  FakeSntpServer server(2s);
  auto clock = std::make_shared<FakeSystemClock>("Operation not permitted");
  NtpLogLines log;
  Settings s = Direct(server.Address(), 100ms);
  s.sync_system_time = true;
  s.system_clock = clock;
  Start(std::move(s));
  ASSERT_NE(log.WaitFor("Write time to system: Operation not permitted"), "");
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (server.Requests() < 4 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  ASSERT_GE(server.Requests(), 4);
  EXPECT_EQ(clock->Sets().size(), 1u);
  EXPECT_EQ(log.Count("Write time to system: "), 1);
  EXPECT_TRUE(Near(common::ntp::Offset(), 2s));
}

// A server that goes away: each measurement fails (three attempts, one warning) and the offset
// keeps the last value measured.
TEST_F(NtpServiceTest, AFailedMeasurementKeepsTheLastOffset) {
  FakeSntpServer server(2s);
  NtpLogLines log;
  Start(Direct(server.Address(), 100ms));
  ASSERT_NE(log.WaitFor("System clock is behind NTP time by "), "");
  server.Close();
  const std::string failed = log.WaitFor("Sync time failed: ");
  EXPECT_NE(failed.find("refused"), std::string::npos) << failed;
  EXPECT_TRUE(Near(common::ntp::Offset(), 2s));
}

TEST_F(NtpServiceTest, AnEmptyServerOrNoIntervalStopsTheServiceAndClearsTheOffset) {
  const struct {
    const char* name;
    std::string server;
    std::chrono::nanoseconds interval;
  } stops[] = {{"empty server", "", 1min}, {"interval 0", "127.0.0.1:123", 0s}};
  for (const auto& stop : stops) {
    FakeSntpServer server(2s);
    NtpLogLines log;
    Start(Direct(server.Address()));
    ASSERT_NE(log.WaitFor("System clock is behind NTP time by "), "") << stop.name;
    Start(Direct(stop.server, stop.interval));
    EXPECT_EQ(common::ntp::Offset(), 0ns) << stop.name;
    EXPECT_NE(log.WaitFor("NTP service stop"), "") << stop.name;
    EXPECT_EQ(log.Count("NTP service start"), 1) << stop.name;
  }
}

// A dialer that takes half a second whatever happens (its context's end included), then fails.
class SlowFailingDialer final : public constant::Dialer {
 public:
  constant::Task<Result<common::net::conn::ConnPtr>> DialContext(context::ContextPtr, std::string,
                                                                 std::string) override {
    boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, 500ms);
    co_await wait.async_wait(boost::asio::use_awaitable);
    co_return Error::New("slow dialer gave up");
  }
  constant::Task<Result<common::net::conn::PacketConnPtr>> ListenPacket(
      context::ContextPtr, std::string, std::string, common::net::conn::Addr) override {
    co_return Error::New("not used");
  }
};

// A replaced service whose loop ends after its successor measured leaves that measurement alone.
TEST_F(NtpServiceTest, AReplacedServiceNeverClearsItsSuccessorsOffset) {
  FakeSntpServer server(2s);
  NtpLogLines log;
  Settings stuck = Direct("127.0.0.1:123");
  stuck.dialer = std::make_shared<SlowFailingDialer>();
  Start(std::move(stuck));
  Start(Direct(server.Address()));
  ASSERT_NE(log.WaitFor("System clock is behind NTP time by "), "");
  std::this_thread::sleep_for(800ms);  // the first loop has ended by now
  EXPECT_TRUE(Near(common::ntp::Offset(), 2s));
}

class NoProxiesTunnel final : public component::proxydialer::Tunnel {
 public:
  void HandleTCPConn(common::net::conn::ConnPtr, constant::MetadataPtr) override {}
  void HandleUDPPacket(constant::UDPPacketPtr, constant::MetadataPtr) override {}
  std::shared_ptr<constant::NatTable> NatTable() override { return nullptr; }
  std::map<std::string, std::shared_ptr<constant::Proxy>> Proxies() override { return {}; }
};

TEST_F(NtpServiceTest, AnUnknownDialerProxySendsNoPacket) {
  FakeSntpServer server(2s);
  NtpLogLines log;
  ReCreateNTPService(ioc_.get_executor(), server.Address(), 30, "missing",
                     std::make_shared<NoProxiesTunnel>(), false);
  EXPECT_EQ(log.WaitFor("Sync time failed: "), "Sync time failed: proxyName[missing] not found");
  EXPECT_EQ(server.Requests(), 0);
  EXPECT_EQ(common::ntp::Offset(), 0ns);
}

// A server that never answers: three attempts of five seconds each, then one warning.
TEST_F(NtpServiceTest, DISABLED_ASilentServerGetsThreeAttemptsThenOneWarning) {
  FakeSntpServer server(2s);
  server.Silence();
  NtpLogLines log;
  const auto start = std::chrono::steady_clock::now();
  Start(Direct(server.Address()));
  ASSERT_NE(log.WaitFor("Sync time failed: ", 25s), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * kExchangeTimeout - 500ms);
  EXPECT_EQ(server.Requests(), 3);
  EXPECT_EQ(log.Count("Sync time failed: "), 1);
  EXPECT_EQ(common::ntp::Offset(), 0ns);
}

}  // namespace
}  // namespace tarsel::ntp::ntp
