// The window sequences of TCP's window-based controllers over a long scripted run of
// acknowledgements (single and stretched), fast retransmits with duplicate acknowledgements,
// and timeouts, compared with the sequences recorded when these controllers were known good.
#include <gtest/gtest.h>

#include "congestion/window_trace_for_test.h"
#include "netstack/congestion.h"

namespace tarsel::netstack {
namespace {

TEST(TcpCongestionWindow, SequencesStayAsRecorded) {
  struct Case {
    CongestionControl control;
    uint32_t mss;
    TcpCongestion::Clock::duration rtt;
    uint64_t seed;
    const char* summary;
  };
  const Case cases[] = {
      {CongestionControl::kNewReno, 1460, std::chrono::milliseconds(20), 1,
       "n=4143 fnv=0x32b4bf473d4eb206 samples: 16060 7642 9956 27608 26811 37495 13932 19543 "
       "14600 17976 24820 18980 14600 28105 14600 39420 18250 last=21170"},
      {CongestionControl::kNewReno, 536, std::chrono::milliseconds(1), 2,
       "n=4114 fnv=0xe5481994d38b21e3 samples: 5896 6901 8040 9648 10184 7504 5628 14204 9648 "
       "6968 12864 11256 9648 16616 6432 2144 4422 last=4422"},
      {CongestionControl::kCubic, 1460, std::chrono::milliseconds(20), 3,
       "n=4145 fnv=0x99c795826d837936 samples: 16060 24552 16846 19831 20483 29273 39399 4380 "
       "20415 23106 8760 17022 22686 21406 16509 15275 15442 last=15442"},
      {CongestionControl::kCubic, 1460, std::chrono::milliseconds(200), 4,
       "n=4133 fnv=0xf78aa952e30e539d samples: 16060 32324 24849 17797 27431 26764 31093 16384 "
       "27065 14880 15195 21267 22396 17632 20407 18970 14908 last=15459"},
      {CongestionControl::kCubic, 9000, std::chrono::milliseconds(1), 5,
       "n=4154 fnv=0x63cee09c2bc07706 samples: 27000 1475078 516249 277538 230720 100024 140864 "
       "142319 137042 107453 103065 119776 140656 82518 67112 120908 62767 last=68669"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mss " << c.mss << ", seed " << c.seed);
    TcpCongestion cc(c.control, c.mss);
    congestion::ScriptChoices choose(c.seed);
    congestion::WindowTrace trace;
    TcpCongestion::Clock::time_point now{};
    for (int step = 0; step < 4000; ++step) {
      const uint32_t r = choose.Below(1000);
      if (r < 8) {  // a fast retransmit, a few more duplicates, the end of recovery
        cc.OnFastRetransmit(cc.Window());
        trace.Add(cc.Window());
        for (uint32_t d = choose.Below(6); d > 0; --d) {
          cc.OnDuplicateAckInRecovery();
          trace.Add(cc.Window());
        }
        cc.OnRecoveryEnd();
      } else if (r < 10) {  // a timeout with a share of the window outstanding
        cc.OnRetransmitTimeout(cc.Window() / (1 + choose.Below(3)));
      } else {  // one segment acknowledged, or a stretch of them and a part
        const uint32_t acked =
            r < 900 ? c.mss : (1 + choose.Below(4)) * c.mss + choose.Below(c.mss);
        now += c.rtt / 20;
        cc.OnAck(acked, now, std::chrono::duration_cast<std::chrono::microseconds>(c.rtt));
      }
      trace.Add(cc.Window());
    }
    EXPECT_EQ(trace.Summary(), c.summary);
  }
}

}  // namespace
}  // namespace tarsel::netstack
