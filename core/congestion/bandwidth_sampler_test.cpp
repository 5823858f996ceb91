// The sampler used per packet, as the older BBR sender uses it: a forgotten packet (acknowledged
// or lost) gives no second sample and adds no acknowledged bytes, and forgetting the oldest ones
// lets the ring drop every gap behind them.
#include "congestion/bandwidth_sampler.h"

#include <gtest/gtest.h>

namespace tarsel::congestion {
namespace {

using std::chrono::milliseconds;

TEST(BandwidthSampler, AForgottenPacketGivesNoSecondSampleAndLeavesTheRing) {
  BandwidthSampler sampler(10);
  const Clock::time_point t0 = Clock::time_point{} + std::chrono::seconds(1);
  for (int64_t pn = 0; pn < 4; ++pn) {
    sampler.OnPacketSent(t0 + milliseconds(pn), pn, 1000, static_cast<uint64_t>(pn) * 1000, true);
  }
  EXPECT_EQ(sampler.StoredPackets(), 4u);

  const BandwidthSampler::Sample first = sampler.OnPacketAcknowledged(t0 + milliseconds(50), 0);
  EXPECT_TRUE(first.state.is_valid);
  EXPECT_EQ(first.rtt, milliseconds(50));
  // 1000 bytes acknowledged over the 50 ms since the burst began.
  EXPECT_EQ(first.bandwidth, BandwidthFromDelta(1000, milliseconds(50)));
  sampler.Forget(0);
  EXPECT_EQ(sampler.StoredPackets(), 3u);
  const BandwidthSampler::Sample again = sampler.OnPacketAcknowledged(t0 + milliseconds(60), 0);
  EXPECT_FALSE(again.state.is_valid);
  EXPECT_EQ(sampler.TotalBytesAcked(), 1000u);

  // A gap in the middle stays until the packets before it go.
  sampler.Forget(2);
  EXPECT_EQ(sampler.StoredPackets(), 2u);
  sampler.Forget(1);
  EXPECT_EQ(sampler.StoredPackets(), 1u);
  EXPECT_TRUE(sampler.OnPacketAcknowledged(t0 + milliseconds(70), 3).state.is_valid);
  sampler.Forget(3);
  EXPECT_EQ(sampler.StoredPackets(), 0u);

  // With nothing held, the next packet starts the ring again.
  sampler.OnPacketSent(t0 + milliseconds(80), 4, 1000, 0, true);
  EXPECT_EQ(sampler.StoredPackets(), 1u);
  EXPECT_TRUE(sampler.OnPacketAcknowledged(t0 + milliseconds(90), 4).state.is_valid);
}

}  // namespace
}  // namespace tarsel::congestion
