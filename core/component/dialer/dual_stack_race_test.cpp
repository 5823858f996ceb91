// The dual-stack race's timing table on every machine: a dialer that stands in for the socket
// layer answers each family after a delay of its own (or refuses), so the race runs its real
// timer and channel against known connect times. The netns variant in dialer_interop_test.cpp
// runs the same table over real links where netem is available.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <memory>

#include "common/net/conn/run_for_test.h"
#include "common/net/pipe.h"
#include "component/dialer/dialer.h"

namespace tarsel::component::dialer {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using common::net::conn::RunTask;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class DualResolver : public Resolver {
 public:
  asio::awaitable<Result<std::vector<address>>> Lookup(std::string, LookupFamily) override {
    co_return std::vector<address>{make_address("192.0.2.1"), make_address("2001:db8::1")};
  }
};

// Connects each family after its delay, or refuses then; remembers which family made which
// stream.
struct DelayedFamilies {
  int v4_ms = 0, v6_ms = 0;
  bool v4_fails = false;
  std::map<const common::net::conn::Conn*, std::string> family_of;

  NetDialerPtr Dialer() {
    return NetDialerFunc([this](std::string, std::string target) -> Task<Result<ConnPtr>> {
      const bool v6 = target.front() == '[';
      auto ex = co_await asio::this_coro::executor;
      asio::steady_timer t(ex, milliseconds(v6 ? v6_ms : v4_ms));
      co_await t.async_wait(asio::use_awaitable);
      if (!v6 && v4_fails) co_return Error::New("refused " + target);
      auto ends = common::net::Pipe(ex);
      family_of[ends.first.get()] = v6 ? "v6" : "v4";
      co_return ends.first;
    });
  }
};

// The connect delays of both families, whether IPv4 refuses, the preference, and the family
// that wins no earlier than min_ms. Timers never fire early, so the lower bounds are exact;
// which family wins already tells the order of events (the race's 300 ms tick and the connect
// timers run on one clock, in deadline order even on a stalled machine), so the upper bounds
// only catch a hang, except where the time itself is the point (a refusal answered before
// the first tick).
struct RaceCase {
  const char* what;
  int v4_ms, v6_ms;
  bool v4_fails;
  std::vector<Option> opts;
  const char* family;
  int min_ms, max_ms;
};

TEST(DualStackRace, FollowsTheTimingTable) {
  const std::vector<RaceCase> table = {
      {"no preference: the first connection wins", 200, 50, false, {}, "v6", 50, 5000},
      {"no preference, IPv4 first", 20, 150, false, {}, "v4", 20, 5000},
      {"IPv4 preferred and connects before the tick",
       200,
       50,
       false,
       {WithPreferIPv4()},
       "v4",
       200,
       5000},
      {"IPv4 preferred, still connecting at the 300 ms tick",
       1200,
       50,
       false,
       {WithPreferIPv4()},
       "v6",
       300,
       5000},
      {"IPv4 preferred, IPv6 connects after the first tick: the 600 ms tick",
       1200,
       350,
       false,
       {WithPreferIPv4()},
       "v6",
       600,
       5000},
      {"IPv4 preferred refuses: IPv6 at once, before any tick",
       20,
       10,
       true,
       {WithPreferIPv4()},
       "v6",
       20,
       290},
      {"IPv6 preferred and connects before the tick",
       50,
       200,
       false,
       {WithPreferIPv6()},
       "v6",
       200,
       5000},
  };
  for (const auto& c : table) {
    asio::io_context ioc;
    DelayedFamilies families{c.v4_ms, c.v6_ms, c.v4_fails, {}};
    std::vector<Option> opts = c.opts;
    opts.push_back(WithResolver(std::make_shared<DualResolver>()));
    opts.push_back(WithNetDialer(families.Dialer()));
    milliseconds elapsed{0};
    auto conn = RunTask(ioc, [&]() -> Task<Result<ConnPtr>> {
      const auto start = Clock::now();
      auto r = co_await DialContext("tcp", "dual.test:443", opts);
      elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
      co_return r;
    }());
    ASSERT_TRUE(conn.ok()) << c.what << ": " << conn.error().text();
    EXPECT_EQ(families.family_of[conn->get()], c.family) << c.what;
    EXPECT_GE(elapsed.count(), c.min_ms) << c.what;
    EXPECT_LE(elapsed.count(), c.max_ms) << c.what;
  }
}

}  // namespace
}  // namespace tarsel::component::dialer
