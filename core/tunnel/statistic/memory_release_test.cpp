#include "tunnel/statistic/memory_release.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarsel::tunnel::statistic {
namespace {

TEST(MemoryRelease, RunsOnceClosesSettleAndAtLeastEveryThirtySecondsWhileTheyGoOn) {
  struct Case {
    const char* name;
    std::vector<uint64_t> closed;  // the count at each tick, one second apart
    std::vector<int> releases;     // the ticks that release
  };
  const Case cases[] = {
      {"nothing ever closes", {0, 0, 0, 0}, {}},
      {"a burst, then quiet", {0, 500, 1000, 1000, 1000}, {3}},
      {"two bursts", {0, 10, 10, 10, 20, 20}, {2, 5}},
      {"closes every second: every 30 s", std::vector<uint64_t>(), {29, 59}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> closed = c.closed;
    if (closed.empty())
      for (uint64_t i = 1; i <= 65; ++i)
        closed.push_back(i);
    const auto start = MemoryRelease::Clock::time_point{} + std::chrono::hours(1);
    int tick = 0;
    std::vector<int> released;
    MemoryRelease release([&] { released.push_back(tick); }, start);
    for (; tick < static_cast<int>(closed.size()); ++tick)
      release.Tick(closed[tick], start + std::chrono::seconds(tick + 1));
    EXPECT_EQ(released, c.releases);
  }
}

}  // namespace
}  // namespace tarsel::tunnel::statistic
