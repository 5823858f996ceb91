// The send rate limit: when each datagram of a run may leave.
#include "transport/kcptun/send_pacer.h"

#include <gtest/gtest.h>

namespace tarsel::transport::kcptun {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(KcptunSendPacer, SpacesDatagramsByTheRate) {
  struct Step {
    size_t size;
    microseconds now;   // since the start
    microseconds want;  // when it may leave, since the start
  };
  struct Case {
    const char* name;
    uint64_t rate;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"no limit",
       0,
       {{1350, microseconds(0), microseconds(0)}, {1350, microseconds(0), microseconds(0)}}},
      // 1,000 bytes per ms: the first datagram at once, the next within the slack at once,
      // the third waits for the two before it.
      {"1 MB/s back to back",
       1'000'000,
       {{1000, microseconds(0), microseconds(0)},
        {1000, microseconds(0), microseconds(0)},
        {1000, microseconds(0), microseconds(2000)},
        {1000, microseconds(0), microseconds(3000)}}},
      // Idle time is not saved up: after a pause the spacing starts from the pause's end.
      {"after a pause",
       1'000'000,
       {{1000, microseconds(0), microseconds(0)},
        {1000, microseconds(50'000), microseconds(50'000)},
        {1000, microseconds(50'000), microseconds(50'000)},
        {1000, microseconds(50'000), microseconds(52'000)}}},
      // 100 bytes per ms: a 1,350-byte datagram books 13.5 ms.
      {"100 kB/s",
       100'000,
       {{1350, microseconds(0), microseconds(0)},
        {1350, microseconds(1000), microseconds(13'500)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendPacer pacer(c.rate);
    EXPECT_EQ(pacer.Limited(), c.rate > 0);
    const SendPacer::Clock::time_point start{milliseconds(1'000'000)};
    for (const Step& s : c.steps) {
      EXPECT_EQ(pacer.Reserve(s.size, start + s.now) - start, s.want);
    }
  }
}

}  // namespace
}  // namespace tarsel::transport::kcptun
