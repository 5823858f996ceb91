// The controllers, pacers and delivery-rate sampler in isolation, at the edges where a slip in
// arithmetic or state would change what goes on the wire.
#include <gtest/gtest.h>

#include <stdexcept>

#include "congestion/window_trace_for_test.h"
#include "transport/quic/bbr_v1_sender.h"
#include "transport/quic/brutal_sender.h"
#include "transport/quic/congestion.h"
#include "transport/quic/cubic_sender.h"

namespace tarsel::transport::quic {
namespace {

using std::chrono::milliseconds;

Clock::time_point At(Duration d) {
  return Clock::time_point{} + d;
}

RttStats RttFrom(std::initializer_list<Duration> samples) {
  RttStats stats;
  for (Duration s : samples)
    stats.Update(s, Duration{0}, Duration{0}, false);
  return stats;
}

TEST(PacerTest, BucketEdges) {
  struct Case {
    const char* name;
    uint64_t bw;
    Duration burst;
    uint64_t datagram;
    Pacer::Rounding rounding;
    int64_t expected_burst;
  };
  const Case cases[] = {
      // 8,000,000 bit/s through the first member's 1.25 × / 8: 1,250,000 bytes/s.
      {"slow rate keeps ten datagrams", 8'000'000 / 8 * 5 / 4, milliseconds(2), 1252,
       Pacer::Rounding::kFloat, 12'520},
      {"100 MB/s over 4 ms", 100'000'000, milliseconds(4), 1280, Pacer::Rounding::kInteger,
       400'000},
      {"infinite estimate counts as ten datagrams", UINT64_MAX / 8 * 5 / 4, milliseconds(2), 1252,
       Pacer::Rounding::kFloat, 12'520},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pacer pacer([bw = c.bw] { return bw; }, c.burst, c.datagram, 0, c.rounding);
    EXPECT_EQ(pacer.Budget(At(milliseconds(5))), c.expected_burst) << "before any send";
    pacer.SentPacket(At(milliseconds(10)), 1000);
    EXPECT_EQ(pacer.Budget(At(std::chrono::hours(10))), c.expected_burst) << "idle refill";
    pacer.SentPacket(At(milliseconds(10)), 10'000'000);
    EXPECT_EQ(pacer.Budget(At(milliseconds(10))), 0) << "never negative";
  }
}

TEST(PacerTest, WaitForMissingBytes) {
  // 1 byte short of a full packet at any rate waits the 1 ms floor.
  Pacer fast([] { return uint64_t{1'000'000'000'000}; }, milliseconds(4), 1280, 0,
             Pacer::Rounding::kInteger);
  fast.SentPacket(At(milliseconds(1)), 4'000'000'000 - 1279);
  EXPECT_EQ(fast.TimeUntilSend(), At(milliseconds(2)));
  // 1,280 missing bytes at 3 bytes/s, rounded up in both forms.
  for (auto rounding : {Pacer::Rounding::kFloat, Pacer::Rounding::kInteger}) {
    Pacer slow([] { return uint64_t{3}; }, milliseconds(4), 1280, 0, rounding);
    slow.SentPacket(At(milliseconds(1)), 12'800);
    EXPECT_EQ(slow.TimeUntilSend(), At(milliseconds(1) + Duration(426'666'666'667)));
  }
  Pacer ready([] { return uint64_t{1}; }, milliseconds(4), 1280, 12'800, Pacer::Rounding::kFloat);
  EXPECT_EQ(ready.TimeUntilSend(), Clock::time_point{});
}

TEST(CubicSenderTest, NewSenderAtP1252) {
  CubicSender sender(false, 1252, 32 * 1252, 20000 * 1252);
  EXPECT_EQ(sender.GetCongestionWindow(), 40'064u);
  EXPECT_EQ(sender.SlowStartThreshold(), (uint64_t{1} << 62) - 1);
  EXPECT_EQ(sender.BandwidthEstimate(), kInfiniteBandwidth);
  EXPECT_EQ(sender.PacingBudget(At(milliseconds(7))), 12'520);
}

TEST(CubicSenderTest, SlowStartGrowsOnlyWhileWindowLimits) {
  struct Case {
    const char* name;
    uint64_t prior_in_flight;
    uint64_t expected;
  };
  const Case cases[] = {
      {"window full", 40'064, 40'064 + 1252},
      {"more than half in flight", 20'033, 40'064 + 1252},
      {"half in flight, room for more than 3 datagrams", 20'032, 40'064},
      {"3 datagrams free", 40'064 - 3 * 1252, 40'064 + 1252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CubicSender sender(false, 1252, 40'064, 20000 * 1252);
    sender.OnPacketSent(At(milliseconds(1)), 1252, 0, 1252, true);
    sender.OnPacketAcked(0, 1252, c.prior_in_flight, At(milliseconds(50)));
    EXPECT_EQ(sender.GetCongestionWindow(), c.expected);
  }
}

TEST(CubicSenderTest, LossCutsOncePerWindowAndNeverBelowTwoDatagrams) {
  for (bool reno : {false, true}) {
    SCOPED_TRACE(reno ? "new_reno" : "cubic");
    CubicSender sender(reno, 1000, 100'000, 20'000'000);
    for (int64_t pn = 0; pn < 5; ++pn)
      sender.OnPacketSent(At(milliseconds(1)), 0, pn, 1000, true);
    sender.OnCongestionEvent(1, 1000, 5000);
    sender.OnCongestionEvent(3, 1000, 5000);
    EXPECT_EQ(sender.GetCongestionWindow(), 70'000u);
    EXPECT_EQ(sender.SlowStartThreshold(), 70'000u);
    for (int64_t pn = 5; pn < 40; ++pn) {
      sender.OnPacketSent(At(milliseconds(2)), 0, pn, 1000, true);
      sender.OnCongestionEvent(pn, 1000, 5000);
    }
    EXPECT_EQ(sender.GetCongestionWindow(), 2000u);
  }
}

TEST(CubicSenderTest, CurveRemembersThePreviousMaximum) {
  CubicCurve first;
  EXPECT_EQ(first.CongestionWindowAfterPacketLoss(100'000), 70'000u);
  EXPECT_EQ(first.LastMaxCongestionWindow(), 100'000u);
  CubicCurve second;
  second.CongestionWindowAfterPacketLoss(200'000);
  EXPECT_EQ(second.CongestionWindowAfterPacketLoss(100'000), 70'000u);
  EXPECT_EQ(second.LastMaxCongestionWindow(), 85'000u) << "below the previous maximum";
}

TEST(CubicSenderTest, NewRenoAddsOneDatagramPerWindowOfAcks) {
  // 0.7 × 17,886 = 12,520: ten datagrams of 1252 after the cut.
  CubicSender sender(true, 1252, 17'886, 20000 * 1252);
  sender.OnPacketSent(At(milliseconds(1)), 0, 0, 1252, true);
  sender.OnCongestionEvent(0, 1252, 1252);
  ASSERT_EQ(sender.GetCongestionWindow(), 12'520u);
  for (int64_t pn = 1; pn <= 10; ++pn) {
    sender.OnPacketSent(At(milliseconds(2)), 0, pn, 1252, true);
    sender.OnPacketAcked(pn, 1252, 12'520, At(milliseconds(60)));
    EXPECT_EQ(sender.GetCongestionWindow(), pn < 10 ? 12'520u : 13'772u) << pn;
  }
}

TEST(CubicSenderTest, WindowStopsAtCeilingAndDatagramSizeOnlyGrows) {
  CubicSender sender(false, 1252, 20000 * 1252, 20000 * 1252);
  sender.OnPacketSent(At(milliseconds(1)), 0, 0, 1252, true);
  sender.OnPacketAcked(0, 1252, 20000 * 1252, At(milliseconds(50)));
  EXPECT_EQ(sender.GetCongestionWindow(), 20000u * 1252);
  try {
    sender.SetMaxDatagramSize(1200);
    ADD_FAILURE() << "a smaller size must be refused";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "congestion BUG: decreased max datagram size from 1252 to 1200");
  }
  CubicSender at_floor(false, 1252, 2 * 1252, 20000 * 1252);
  at_floor.SetMaxDatagramSize(1400);
  EXPECT_EQ(at_floor.GetCongestionWindow(), 2800u);
}

TEST(CubicSenderTest, HybridSlowStartNeedsSixteenDatagrams) {
  for (uint64_t window : {uint64_t{15}, uint64_t{16}}) {
    HybridSlowStart hystart;
    hystart.OnPacketSent(100);
    bool exit = false;
    for (int i = 0; i < 8; ++i)
      exit = hystart.ShouldExitSlowStart(milliseconds(130), milliseconds(100), window);
    EXPECT_EQ(exit, window >= 16) << window;
  }
  HybridSlowStart calm;  // 100 ms + the 12.5 ms threshold is not exceeded
  bool exit = false;
  for (int i = 0; i < 8; ++i)
    exit = calm.ShouldExitSlowStart(milliseconds(112), milliseconds(100), 40);
  EXPECT_FALSE(exit);
}

// The default controller's windows over a long scripted run of sendings, acknowledgements
// (some short of a full datagram), losses and growing datagram sizes, compared with the
// sequences recorded when it was known good.
TEST(NewRenoTest, WindowSequencesStayAsRecorded) {
  struct Case {
    uint64_t datagram;  // the controller's
    uint64_t seed;
    const char* summary;
  };
  const Case cases[] = {
      {1200, 6,
       "n=4000 fnv=0xdf7359f31d024d8e samples: 39561 84163 20120 17815 25107 44307 35953 16447 "
       "23405 22900 22287 18171 18371 8596 13349 12168 last=40484"},
      {1452, 7,
       "n=4000 fnv=0xbbf1495fedaa526e samples: 47591 217222 110063 63209 35463 13545 30186 41493 "
       "63893 37386 45893 31323 21830 41315 34907 16326 last=31631"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datagram);
    auto cc = NewDefaultController(c.datagram);
    congestion::ScriptChoices choose(c.seed);
    congestion::WindowTrace trace;
    Clock::time_point now{};
    int64_t next = 0;
    int64_t oldest = 0;
    // Packets start at 1200 bytes whatever size the controller was made for: a larger one
    // ignores the first sizes it is told of.
    uint64_t datagram = 1200;
    for (int step = 0; step < 4000; ++step) {
      now += milliseconds(1);
      for (uint32_t k = 1 + choose.Below(3); k > 0; --k)
        cc->OnPacketSent(now, 0, next++, datagram, true);
      const uint32_t r = choose.Below(1000);
      if (r < 10 && oldest < next) {
        cc->OnCongestionEvent(oldest++, datagram, 0);
      } else if (r == 10) {
        datagram += 100;
        cc->SetMaxDatagramSize(datagram);
      } else {
        for (uint32_t k = 1 + choose.Below(3); k > 0 && oldest < next; --k)
          cc->OnPacketAcked(oldest++, datagram - choose.Below(200), 0, now);
      }
      trace.Add(cc->GetCongestionWindow());
    }
    EXPECT_EQ(trace.Summary(), c.summary);
  }
}

TEST(BrutalSenderTest, Windows) {
  struct Case {
    const char* name;
    BrutalSender::Flavour flavour;
    uint64_t bps;
    std::vector<Duration> rtt_samples;
    uint64_t window;
  };
  const Case cases[] = {
      {"hysteria, no RTT", BrutalSender::Flavour::kHysteria, 12'500'000, {}, 10'240},
      {"version 2, no RTT", BrutalSender::Flavour::kVersion2, 12'500'000, {}, 10'240},
      {"hysteria, 1.5 × 100 ms",
       BrutalSender::Flavour::kHysteria,
       12'500'000,
       {milliseconds(100)},
       1'875'000},
      {"version 2, 2 × 80 ms",
       BrutalSender::Flavour::kVersion2,
       12'500'000,
       {milliseconds(80)},
       2'000'000},
      {"version 2, tiny rate", BrutalSender::Flavour::kVersion2, 1, {Duration(1000)}, 1280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RttStats stats;
    for (Duration s : c.rtt_samples)
      stats.Update(s, Duration{0}, Duration{0}, false);
    BrutalSender sender(c.flavour, c.bps);
    sender.SetRTTStatsProvider(&stats);
    EXPECT_EQ(sender.GetCongestionWindow(), c.window);
    EXPECT_EQ(sender.CanSend(c.window), c.flavour == BrutalSender::Flavour::kVersion2);
  }
  // The Hysteria copy reads the larger of latest and smoothed RTT.
  RttStats stats = RttFrom({milliseconds(80), milliseconds(100)});
  BrutalSender hysteria(BrutalSender::Flavour::kHysteria, 12'500'000);
  hysteria.SetRTTStatsProvider(&stats);
  EXPECT_EQ(hysteria.GetCongestionWindow(), 1'875'000u);
}

TEST(BrutalSenderTest, AckRateFromTheLastFiveSeconds) {
  struct Case {
    size_t acked, lost;
    double rate;
  };
  const Case cases[] = {{40, 9, 1.0}, {60, 40, 0.8}, {90, 10, 0.9}};
  for (const Case& c : cases) {
    BrutalSender sender(BrutalSender::Flavour::kVersion2, 9'000'000);
    sender.OnCongestionEventEx(0, At(std::chrono::seconds(100)),
                               std::vector<AckedPacketInfo>(c.acked),
                               std::vector<LostPacketInfo>(c.lost));
    EXPECT_DOUBLE_EQ(sender.AckRate(), c.rate) << c.acked << "/" << c.lost;
    EXPECT_EQ(sender.PacingRate(), static_cast<uint64_t>(9'000'000 / c.rate));
  }
  // Losses counted long ago drop out.
  BrutalSender sender(BrutalSender::Flavour::kHysteria, 1000);
  sender.OnCongestionEventEx(0, At(std::chrono::seconds(100)), std::vector<AckedPacketInfo>(60),
                             std::vector<LostPacketInfo>(40));
  sender.OnCongestionEventEx(0, At(std::chrono::seconds(107)), std::vector<AckedPacketInfo>(60),
                             {});
  EXPECT_DOUBLE_EQ(sender.AckRate(), 1.0);
}

TEST(BbrSenderTest, ProfilesAreMatchedByteForByte) {
  struct Case {
    const char* profile;
    double high_gain;
    bool overestimate_avoidance;
  };
  const Case cases[] = {{"standard", 2.885, false},
                        {"conservative", 2.25, true},
                        {"aggressive", 3.0, false},
                        {"Conservative", 2.885, false},
                        {"", 2.885, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    BbrSender sender(1280, 32 * 1280, 20000 * 1280, c.profile);
    EXPECT_EQ(sender.Mode(), BbrMode::kStartup);
    EXPECT_DOUBLE_EQ(sender.PacingGain(), c.high_gain);
    EXPECT_EQ(sender.GetCongestionWindow(), 40'960u);
    // No minimum RTT yet: 100 ms.
    EXPECT_EQ(sender.PacingRate(), static_cast<uint64_t>(c.high_gain * 3'276'800));
    EXPECT_EQ(sender.Profile(), c.profile);
  }
}

TEST(BbrSenderTest, PacerNeverSlowerThan64KiBPerSecond) {
  BbrSender sender(1280, 1280, 20000 * 1280, "standard");
  // 2.885 × 1280 bytes per 100 ms is far below 65,536 bytes/s: 4 ms of that floor is 262
  // bytes, so the burst is ten datagrams.
  EXPECT_EQ(sender.PacingBudget(At(milliseconds(3))), 12'800);
  sender.OnPacketSent(At(milliseconds(1)), 12'800, 0, 12'800, true);
  EXPECT_FALSE(sender.HasPacingBudget(At(milliseconds(2))));
  EXPECT_EQ(sender.TimeUntilSend(0), At(milliseconds(1) + Duration(19'531'250)));
}

TEST(BbrSenderTest, RaisingTheDatagramSizeMovesTheMinimumWindow) {
  BbrSender sender(1280, 4 * 1280, 20000 * 1280, "standard");
  sender.SetMaxDatagramSize(1452);
  EXPECT_EQ(sender.GetCongestionWindow(), 5'808u);
  EXPECT_THROW(sender.SetMaxDatagramSize(1280), std::logic_error);
}

TEST(BbrSenderTest, AcksWithoutSamplerStateLeaveTheModelAlone) {
  BbrSender sender(1280, 32 * 1280, 20000 * 1280, "standard");
  sender.OnCongestionEventEx(0, At(milliseconds(50)), {{7, 1280, {}}, {8, 1280, {}}}, {});
  EXPECT_EQ(sender.BestBandwidth(), 0u);
  EXPECT_EQ(sender.MinRttEstimate(), Duration{0});
}

TEST(BbrV1SenderTest, FloorIsFourDatagrams) {
  // The floor: 4 × 1280. A product of datagram size and initial window would land above the
  // 12,800,000-byte ceiling and pin the window there.
  BbrV1Sender sender(1280, 1000, 12'800'000);
  RttStats stats;
  sender.SetRTTStatsProvider(&stats);
  EXPECT_EQ(sender.BandwidthEstimate(), kInfiniteBandwidth);
  sender.OnPacketSent(At(milliseconds(1)), 1000, 1, 1000, true);
  stats.Update(milliseconds(50), Duration{0}, Duration{0}, false);
  sender.OnCongestionEventEx(1000, At(milliseconds(51)), {{1, 1000, {}}}, {});
  EXPECT_EQ(sender.GetCongestionWindow(), 5'120u);
}

TEST(BbrV1SenderTest, RecoveryEndsOnALossFreeEventAfterNewSends) {
  BbrV1Sender sender(1280, 40'960, 12'800'000);
  RttStats stats = RttFrom({milliseconds(50)});
  sender.SetRTTStatsProvider(&stats);
  for (int64_t pn = 1; pn <= 4; ++pn)
    sender.OnPacketSent(At(milliseconds(1)), pn * 1280, pn, 1280, true);
  sender.OnCongestionEventEx(5120, At(milliseconds(60)), {{2, 1280, {}}}, {{1, 1280}});
  EXPECT_TRUE(sender.InRecovery());
  sender.OnCongestionEventEx(2560, At(milliseconds(61)), {{3, 1280, {}}}, {});
  EXPECT_TRUE(sender.InRecovery()) << "nothing sent since the loss";
  sender.OnPacketSent(At(milliseconds(62)), 2560, 5, 1280, true);
  sender.OnCongestionEventEx(2560, At(milliseconds(63)), {{4, 1280, {}}}, {{9, 1280}});
  EXPECT_TRUE(sender.InRecovery()) << "an event with losses keeps it";
  sender.OnPacketSent(At(milliseconds(64)), 2560, 6, 1280, true);
  sender.OnCongestionEventEx(2560, At(milliseconds(65)), {{5, 1280, {}}}, {});
  EXPECT_FALSE(sender.InRecovery());
}

TEST(WindowedFilterTest, KeepsTheBestWithinTheWindow) {
  WindowedFilter<uint64_t, MaxBandwidth> filter(
      10, WindowedFilter<uint64_t, MaxBandwidth>::Unset::kZeroSample);
  filter.Update(100, 1);
  filter.Update(50, 2);
  EXPECT_EQ(filter.GetSecondBest(), 100u) << "a fresh best fills all three";
  filter.Update(70, 5);  // the second best equal to the best for over a quarter window
  EXPECT_EQ(filter.GetBest(), 100u);
  EXPECT_EQ(filter.GetSecondBest(), 70u);
  filter.Update(60, 8);
  filter.Update(40, 12);  // the best is 11 rounds old
  EXPECT_EQ(filter.GetBest(), 70u);
  EXPECT_EQ(filter.GetThirdBest(), 40u);
  filter.Update(70, 13);  // equal to the best: all three reset
  EXPECT_EQ(filter.GetThirdBest(), 70u);
  filter.Update(1, 30);  // everything expired
  EXPECT_EQ(filter.GetBest(), 1u);
}

TEST(BandwidthSamplerTest, FirstAckHasNoRateAndLaterOnesDo) {
  BandwidthSampler sampler(10);
  // In flight counts the packet being sent, as the connection reports it.
  sampler.OnPacketSent(At(milliseconds(1)), 0, 1000, 1000, true);
  sampler.OnPacketSent(At(milliseconds(2)), 1, 1000, 2000, true);
  auto first = sampler.OnCongestionEvent(At(milliseconds(21)), {{0, 1000, {}}}, {}, 0,
                                         kInfiniteBandwidth, 1);
  EXPECT_EQ(first.sample_max_bandwidth, 0u);
  sampler.OnPacketSent(At(milliseconds(22)), 2, 1000, 2000, true);
  auto later = sampler.OnCongestionEvent(At(milliseconds(42)), {{2, 1000, {}}}, {}, 0,
                                         kInfiniteBandwidth, 2);
  // Acked: 1000 bytes over the 21 ms since the first ack (sent: 2000 over 21 ms).
  EXPECT_EQ(later.sample_max_bandwidth, 380'952u);
  EXPECT_EQ(later.sample_rtt, milliseconds(20));
  sampler.RemoveObsoletePackets(3);
  const uint64_t acked = sampler.TotalBytesAcked();
  auto gone = sampler.OnCongestionEvent(At(milliseconds(43)), {{2, 1000, {}}}, {}, 0,
                                        kInfiniteBandwidth, 2);
  EXPECT_EQ(gone.sample_max_bandwidth, 0u);
  EXPECT_EQ(sampler.TotalBytesAcked(), acked);
}

TEST(BandwidthSamplerTest, GapsAreAbsentAndLossesCount) {
  BandwidthSampler sampler(10);
  sampler.OnPacketSent(At(milliseconds(1)), 1, 1000, 0, true);
  sampler.OnPacketSent(At(milliseconds(2)), 5, 1000, 1000, true);
  EXPECT_EQ(sampler.StoredPackets(), 2u);
  auto lost = sampler.OnCongestionEvent(At(milliseconds(30)), {}, {{3, 700}, {5, 1000}}, 0,
                                        kInfiniteBandwidth, 1);
  EXPECT_EQ(sampler.TotalBytesLost(), 1700u);
  EXPECT_TRUE(lost.last_packet_send_state.is_valid) << "packet 5 had a state";
  sampler.RemoveObsoletePackets(6);
  EXPECT_EQ(sampler.StoredPackets(), 0u);
}

}  // namespace
}  // namespace tarsel::transport::quic
