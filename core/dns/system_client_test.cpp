// The system DNS client with a scripted list of system servers and a clock of the test's: when
// the list is read again, which servers are in use, the blacklist, and the fall-back servers.
// Server addresses are only listed here, never asked.
#include "dns/system_client.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <optional>
#include <thread>

#include "dns/cache.h"
#include "dns/scripted_upstream_for_test.h"
#include "dns/transform.h"

namespace tarsel::dns {
namespace {

using namespace std::chrono_literals;

// The system's answers in turn (the last one repeats), and how often it was asked.
struct ScriptedSystem {
  std::vector<SystemServers> answers;
  size_t reads = 0;
  SystemServerReader Reader() {
    return [this] {
      const SystemServers& a = answers[std::min(reads, answers.size() - 1)];
      ++reads;
      return a;
    };
  }
};

struct ManualClock {
  systemClient::Clock::time_point now{};
  std::function<systemClient::Clock::time_point()> Now() {
    return [this] { return now; };
  }
};

TEST(SystemClient, ReadsTheSystemListAtMostEveryFiveMinutes) {
  ScriptedSystem system{{{{"192.0.2.53", "192.0.2.54"}, {}},
                         {{"192.0.2.53"}, {}},
                         {{"192.0.2.54", "192.0.2.53"}, {}}}};
  ManualClock clock;
  systemClient c({}, system.Reader(), clock.Now());

  EXPECT_EQ(c.Address(), "system(udp://192.0.2.53:53,udp://192.0.2.54:53)");
  clock.now += 299s;
  EXPECT_EQ(c.Address(), "system(udp://192.0.2.53:53,udp://192.0.2.54:53)");
  EXPECT_EQ(system.reads, 1u);
  // A server missing from a reading is out of use at once...
  clock.now += 2s;
  EXPECT_EQ(c.Address(), "system(udp://192.0.2.53:53)");
  // ...and in use again when it comes back.
  clock.now += 301s;
  EXPECT_EQ(c.Address(), "system(udp://192.0.2.53:53,udp://192.0.2.54:53)");
  EXPECT_EQ(system.reads, 3u);
}

TEST(SystemClient, AMissingServerLeavesTheTableAtTheFourteenthMiss) {
  // After the first reading, 192.0.2.54 is missing from the next `misses` readings, then back.
  for (size_t misses : {13u, 14u}) {
    SCOPED_TRACE(misses);
    ScriptedSystem system;
    system.answers.push_back({{"192.0.2.53", "192.0.2.54"}, {}});
    for (size_t i = 0; i < misses; ++i)
      system.answers.push_back({{"192.0.2.53"}, {}});
    system.answers.push_back({{"192.0.2.53", "192.0.2.54"}, {}});
    ManualClock clock;
    systemClient c({}, system.Reader(), clock.Now());
    EXPECT_EQ(c.Address(), "system(udp://192.0.2.53:53,udp://192.0.2.54:53)");
    for (size_t i = 0; i < misses; ++i) {
      clock.now += 301s;
      EXPECT_EQ(c.Address(), "system(udp://192.0.2.53:53)");
      // Kept (out of use) through the 13th miss, gone at the 14th.
      EXPECT_EQ(c.KnownServers(), i + 1 < 14 ? 2u : 1u) << "miss " << i + 1;
    }
    clock.now += 301s;
    EXPECT_EQ(c.Address(), "system(udp://192.0.2.53:53,udp://192.0.2.54:53)");
    EXPECT_EQ(c.KnownServers(), 2u);
  }
}

TEST(SystemClient, BlacklistedServersAreNeverUsed) {
  component::resolver::AddSystemDnsBlacklist({"192.0.2.99"});
  ScriptedSystem system{{{{"192.0.2.99", "192.0.2.53"}, {}}}};
  systemClient c({}, system.Reader());
  EXPECT_EQ(c.Address(), "system(udp://192.0.2.53:53)");
  component::resolver::RemoveSystemDnsBlacklist({"192.0.2.99"});
}

TEST(SystemClient, WithoutServersTheFallBackListAnswersOrTheReadingFails) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  {
    testing::ScriptedUpstream fallback(io);
    fallback.Script("www.nerovik.test", component::dns::message::type::kA,
                    {.addresses = {"192.0.2.10"}});
    auto exchange = [&](systemClient& c) {
      auto run = [&]() -> boost::asio::awaitable<std::optional<Result<Message>>> {
        co_return co_await c.ExchangeContext(
            Message::Query(5, "www.nerovik.test.", component::dns::message::type::kA));
      };
      return *boost::asio::co_spawn(io, run(), boost::asio::use_future).get();
    };

    ScriptedSystem failing{{{{}, Error::New("getadaptersaddresses: access denied")}}};
    systemClient alone({}, failing.Reader());
    auto failed = exchange(alone);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "getadaptersaddresses: access denied");
    // A reading that found nothing is repeated on the next query.
    EXPECT_EQ(alone.Address(), "system()");
    EXPECT_EQ(failing.reads, 2u);

    systemClient helped(transform({fallback.Server()}, nullptr), failing.Reader());
    auto answered = exchange(helped);
    ASSERT_TRUE(answered) << answered.error().text();
    EXPECT_EQ(msgToIP(*answered).at(0).to_string(), "192.0.2.10");
    EXPECT_EQ(helped.Address(),
              "system[defaultNS](udp://127.0.0.1:" + std::to_string(fallback.Port()) + ")");
  }
  work.reset();
  io.stop();
  runner.join();
}

}  // namespace
}  // namespace tarsel::dns
