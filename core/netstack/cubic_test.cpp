#include <cmath>

#include <gtest/gtest.h>

#include "netstack/congestion.h"

namespace tarsel::netstack {
namespace {

constexpr uint32_t kMss = 1000;

// One sender whose whole window is acknowledged once per round trip, segment by segment.
struct CubicFlow {
  explicit CubicFlow(std::chrono::microseconds round_trip) : rtt(round_trip) {}

  void Round() {
    for (uint32_t left = cc.Window(); left > 0;) {
      const uint32_t acked = std::min(left, kMss);
      cc.OnAck(acked, now, rtt);
      left -= acked;
    }
    now += rtt;
  }
  // Runs round trips for `seconds`; answers the window in segments.
  double RunFor(double seconds) {
    const auto until = now + std::chrono::duration_cast<TcpCongestion::Clock::duration>(
                                 std::chrono::duration<double>(seconds));
    while (now < until)
      Round();
    return Segments();
  }
  void GrowTo(double segments) {
    while (Segments() < segments)
      Round();
  }
  void Loss() {
    cc.OnFastRetransmit(cc.Window());
    cc.OnRecoveryEnd();
  }
  double Segments() const { return static_cast<double>(cc.Window()) / kMss; }

  TcpCongestion cc{CongestionControl::kCubic, kMss};
  TcpCongestion::Clock::time_point now{};
  std::chrono::microseconds rtt;
};

// Seconds the cubic curve takes from `from` back to `to` segments (C = 0.4).
double SecondsToRegain(double from, double to) {
  return std::cbrt((to - from) / 0.4);
}

TEST(Cubic, AfterALossShrinksToSeventyPercentAndClimbsBackConcaveThenConvex) {
  CubicFlow flow(std::chrono::milliseconds(100));
  flow.GrowTo(100);
  const double w = flow.Segments();
  flow.Loss();
  EXPECT_NEAR(flow.Segments(), 0.7 * w, 0.01);

  const double k = SecondsToRegain(0.7 * w, w);
  const double first_second = flow.RunFor(1) - 0.7 * w;
  const double before_k = flow.RunFor(k - 2);
  const double at_k = flow.RunFor(1);
  EXPECT_NEAR(at_k, w, 0.05 * w) << "back at the loss window after K";
  EXPECT_GT(first_second, 4 * (at_k - before_k)) << "fast first, slow near the loss window";
  const double after_one = flow.RunFor(1) - at_k;
  const double after_two = flow.RunFor(1) - at_k - after_one;
  EXPECT_GT(after_two, 2 * after_one) << "beyond the loss window growth speeds up again";
}

TEST(Cubic, OnShortRoundTripsGrowsAtLeastAsFastAsReno) {
  CubicFlow flow(std::chrono::milliseconds(1));
  flow.GrowTo(100);
  const double w = flow.Segments();
  flow.Loss();
  // Reno adds 3 * 0.3 / 1.7 = 0.53 segments a round trip: 529 in a thousand of them, while
  // the cubic curve alone would not even be back at the loss window.
  EXPECT_GT(flow.RunFor(1), 0.7 * w + 500);
}

TEST(Cubic, ALossBelowTheLastOnesWindowAimsLower) {
  CubicFlow flow(std::chrono::milliseconds(100));
  flow.GrowTo(100);
  const double w = flow.Segments();
  flow.Loss();
  flow.Loss();  // at 0.7 w, before the window got back
  const double aim = 0.7 * w * 1.7 / 2;
  EXPECT_NEAR(flow.Segments(), 0.49 * w, 0.01);
  EXPECT_NEAR(flow.RunFor(SecondsToRegain(0.49 * w, aim)), aim, 0.05 * aim);
}

TEST(Cubic, TimeoutsRestartFromOneSegmentAndKeepTheFirstLossWindow) {
  CubicFlow flow(std::chrono::milliseconds(100));
  flow.GrowTo(100);
  const double w = flow.Segments();
  flow.cc.OnRetransmitTimeout(flow.cc.Window());
  EXPECT_EQ(flow.cc.Window(), kMss);
  flow.cc.OnRetransmitTimeout(kMss);  // the resent segment is lost as well
  EXPECT_EQ(flow.cc.Window(), kMss);

  // Slow start up to 0.7 w, then the curve towards w (not towards the second timeout's one
  // segment).
  for (int i = 0; i < 8; ++i)
    flow.Round();
  EXPECT_NEAR(flow.Segments(), 0.7 * w, 0.1 * w) << "slow start ends at the threshold";
  EXPECT_NEAR(flow.RunFor(SecondsToRegain(0.7 * w, w)), w, 0.05 * w);
}

}  // namespace
}  // namespace tarsel::netstack
