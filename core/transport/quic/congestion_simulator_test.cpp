// The controllers on a simulated bottleneck in virtual time: one FIFO link of fixed rate and
// delay, one acknowledgement per packet, the connection's call order. No sockets, no clocks:
// every run gives the same numbers.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "transport/quic/brutal_sender.h"
#include "transport/quic/congestion.h"
#include "transport/quic/cubic_sender.h"

namespace tarsel::transport::quic {
namespace {

using std::chrono::milliseconds;

class SimulatedLink {
 public:
  SimulatedLink(CongestionController* controller, uint64_t bytes_per_second, Duration one_way,
                uint64_t packet_size, uint64_t drop_every = 0)
      : cc_(controller),
        rate_(bytes_per_second),
        one_way_(one_way),
        size_(packet_size),
        drop_every_(drop_every) {
    cc_->SetRTTStatsProvider(&rtt_);
  }

  // Runs until `until` or until `stop` says so after an acknowledgement event.
  void Run(
      Clock::time_point until, const std::function<bool()>& stop = [] { return false; }) {
    while (now_ < until) {
      while (cc_->CanSend(in_flight_) && cc_->HasPacingBudget(now_))
        Send();
      Clock::time_point next = queue_.empty() ? until : queue_.front().ack_at;
      if (cc_->CanSend(in_flight_)) {
        const Clock::time_point wake = std::max(cc_->TimeUntilSend(in_flight_), now_ + Duration(1));
        next = std::min(next, wake);
      }
      now_ = std::min(next, until);
      while (!queue_.empty() && queue_.front().ack_at <= now_) {
        const InFlight p = queue_.front();
        queue_.pop_front();
        if (p.dropped) {
          lost_.push_back({p.pn, size_});
          continue;
        }
        Acknowledge(p);
        if (stop()) return;
      }
    }
  }

  Clock::time_point Now() const { return now_; }
  const RttStats& Rtt() const { return rtt_; }
  uint64_t BytesSentAt(Clock::time_point t) const { return t == first_send_ ? first_burst_ : 0; }
  uint64_t BytesAcked() const { return bytes_acked_; }

 private:
  struct InFlight {
    int64_t pn;
    Clock::time_point sent;
    Clock::time_point ack_at;
    bool dropped;
  };

  void Send() {
    in_flight_ += size_;
    cc_->OnPacketSent(now_, in_flight_, next_pn_, size_, true);
    if (first_send_ == Clock::time_point{}) first_send_ = now_;
    if (now_ == first_send_) first_burst_ += size_;
    const Clock::time_point depart =
        std::max(now_, link_free_) + Duration(static_cast<int64_t>(size_ * 1'000'000'000 / rate_));
    const bool dropped =
        drop_every_ != 0 && (next_pn_ + 1) % static_cast<int64_t>(drop_every_) == 0;
    // A dropped packet is declared lost when the next one is acknowledged.
    if (!dropped) link_free_ = depart;
    queue_.push_back({next_pn_, now_, depart + 2 * one_way_, dropped});
    ++next_pn_;
  }

  // The connection's order: RTT, slow-start check, per-packet calls, then the batched event.
  void Acknowledge(const InFlight& p) {
    const uint64_t prior = in_flight_;
    rtt_.Update(now_ - p.sent, Duration{0}, Duration{0}, false);
    cc_->MaybeExitSlowStart();
    for (const LostPacketInfo& l : lost_) {
      cc_->OnCongestionEvent(l.packet_number, l.bytes_lost, prior);
      in_flight_ -= l.bytes_lost;
    }
    cc_->OnPacketAcked(p.pn, size_, prior, now_);
    in_flight_ -= size_;
    bytes_acked_ += size_;
    cc_->OnCongestionEventEx(prior, now_, {{p.pn, size_, {}}}, lost_);
    lost_.clear();
  }

  CongestionController* cc_;
  uint64_t rate_;
  Duration one_way_;
  uint64_t size_;
  uint64_t drop_every_;
  RttStats rtt_;
  Clock::time_point now_ = Clock::time_point{} + std::chrono::seconds(1);
  Clock::time_point link_free_{};
  Clock::time_point first_send_{};
  uint64_t first_burst_ = 0;
  uint64_t in_flight_ = 0;
  uint64_t bytes_acked_ = 0;
  int64_t next_pn_ = 0;
  std::deque<InFlight> queue_;
  std::vector<LostPacketInfo> lost_;
};

TEST(CongestionSimulatorTest, CubicStartsWithItsWindowAndATenDatagramBurst) {
  for (bool reno : {false, true}) {
    SCOPED_TRACE(reno ? "new_reno" : "cubic");
    CubicSender cubic(reno, 1252, 32 * 1252, 20000 * 1252);
    EXPECT_EQ(cubic.GetCongestionWindow(), 40'064u);
    SimulatedLink link(&cubic, 10'000'000, milliseconds(20), 1252);
    const Clock::time_point start = link.Now();
    link.Run(start + std::chrono::seconds(2));
    // No RTT yet: the pacer sees an infinite rate and lets out exactly its burst.
    EXPECT_EQ(link.BytesSentAt(start), 12'520u);
    // Slow start then grows the window past its start on a clean link.
    EXPECT_GT(cubic.GetCongestionWindow(), 40'064u);
    EXPECT_GT(link.BytesAcked(), 10'000'000u) << "at least half the link's capacity";
  }
}

TEST(CongestionSimulatorTest, BbrLeavesStartupAfterThreeFlatRoundsAndPacesAtTheLinkRate) {
  BbrSender bbr(1280, 32 * 1280, 20000 * 1280, "standard");
  SimulatedLink link(&bbr, 100'000'000, milliseconds(10), 1280);
  struct Round {
    uint64_t best;
    BbrMode mode;
  };
  std::vector<Round> rounds;  // by round number, as seen when the round started
  link.Run(link.Now() + std::chrono::seconds(5), [&] {
    // The event that starts a round is the one that judges the growth.
    if (bbr.RoundTripCount() >= rounds.size()) {
      rounds.resize(bbr.RoundTripCount() + 1, {0, BbrMode::kStartup});
      rounds[bbr.RoundTripCount()] = {bbr.BestBandwidth(), bbr.Mode()};
    }
    return bbr.Mode() == BbrMode::kProbeBw && bbr.PacingGain() == 1.0;
  });
  ASSERT_EQ(bbr.Mode(), BbrMode::kProbeBw);
  size_t exit_round = 0;
  while (exit_round < rounds.size() && rounds[exit_round].mode == BbrMode::kStartup)
    ++exit_round;
  ASSERT_GE(exit_round, 5u);
  ASSERT_LT(exit_round, rounds.size());
  // The round three before the exit was the last with 25 % growth; the three after it were flat.
  const uint64_t reference = rounds[exit_round - 3].best;
  EXPECT_GE(static_cast<double>(reference),
            1.25 * static_cast<double>(rounds[exit_round - 4].best));
  for (size_t r = exit_round - 2; r <= exit_round; ++r) {
    EXPECT_LT(static_cast<double>(rounds[r].best), 1.25 * static_cast<double>(reference)) << r;
  }
  // The model found the link: 100 MB/s is 800 Mbit/s; pacing at gain 1 gives a 4 ms burst.
  EXPECT_EQ(bbr.BestBandwidth(), 800'000'000u);
  EXPECT_EQ(bbr.PacingBudget(link.Now() + std::chrono::seconds(1)), 400'000);
  EXPECT_GE(bbr.MinRttEstimate(), milliseconds(20));
  EXPECT_LT(bbr.MinRttEstimate(), milliseconds(21));
}

TEST(CongestionSimulatorTest, BrutalWindowsFollowRttAndLoss) {
  struct Case {
    const char* name;
    BrutalSender::Flavour flavour;
    uint64_t drop_every;
    double window_per_bps_second;  // the window over bps × RTT
  };
  const Case cases[] = {
      {"hysteria, clean", BrutalSender::Flavour::kHysteria, 0, 1.5},
      {"version 2, clean", BrutalSender::Flavour::kVersion2, 0, 2.0},
      {"version 2, 10 % loss", BrutalSender::Flavour::kVersion2, 10, 2.0 / 0.9},
      {"hysteria, 50 % loss capped at 1.25", BrutalSender::Flavour::kHysteria, 2, 1.5 / 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr uint64_t kBps = 12'500'000;
    BrutalSender brutal(c.flavour, kBps);
    SimulatedLink link(&brutal, 100'000'000, milliseconds(40), 1200, c.drop_every);
    link.Run(link.Now() + std::chrono::seconds(4));
    // The Hysteria form reads the larger of latest and smoothed RTT.
    const Duration rtt = c.flavour == BrutalSender::Flavour::kHysteria
                             ? std::max(link.Rtt().Latest(), link.Rtt().Smoothed())
                             : link.Rtt().Smoothed();
    const double rtt_seconds = static_cast<double>(rtt.count()) / 1e9;
    EXPECT_GE(rtt_seconds, 0.080);
    EXPECT_LT(rtt_seconds, 0.0801);
    // The loss share moves a little with the five-second slots: 0.01 % of slack.
    const double expected = c.window_per_bps_second * static_cast<double>(kBps) * rtt_seconds;
    EXPECT_NEAR(static_cast<double>(brutal.GetCongestionWindow()), expected, expected * 1e-4);
    // Sent at bps ÷ ack rate, so what arrives stays near the target where the loss is covered.
    // Acknowledgements flow from one RTT (0.08 s) after the start.
    const double delivered = static_cast<double>(link.BytesAcked()) / 3.92;
    if (c.drop_every != 2) {
      EXPECT_NEAR(delivered, static_cast<double>(kBps), 0.05 * kBps);
    }
  }
}

}  // namespace
}  // namespace tarsel::transport::quic
