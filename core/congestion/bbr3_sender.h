#pragma once
// BBRv3 ("bbr3"), after the IETF congestion-control working group's description of BBR: the
// delivery-rate and minimum-RTT model of BBR, plus bounds learnt from loss. A round that loses
// more than 2 % of what was in flight caps the data in flight (inflight_hi) and, outside of
// probing, cuts the short-term bounds (bw_lo, inflight_lo) by 0.7. Bandwidth probing cycles
// through DOWN (pacing 0.9, drains the queue), CRUISE (1.0, leaves 15 % headroom below
// inflight_hi), REFILL (1.0 for a round) and UP (1.25, raises inflight_hi by 1, 2, 4, ...
// segments per round until loss or the queue grows); the wait between probes is 2-3 s or as long
// as Reno would take to grow by one BDP, whichever is shorter. PROBE_RTT comes every 5 s and
// halves the window for 200 ms and a round.
#include <cstdint>
#include <random>

#include "congestion/bandwidth_sampler.h"
#include "congestion/bbr_sender_base.h"
#include "congestion/windowed_filter.h"

namespace tarsel::congestion {

class Bbr3Sender final : public BbrSenderBase {
 public:
  enum class Mode {
    kStartup,
    kDrain,
    kProbeBwDown,
    kProbeBwCruise,
    kProbeBwRefill,
    kProbeBwUp,
    kProbeRtt
  };

  Bbr3Sender(uint64_t max_datagram_size, uint64_t initial_window);

  uint64_t GetCongestionWindow() const override { return cwnd_; }
  bool InRecovery() const override { return in_recovery_; }
  bool InSlowStart() const override { return mode_ == Mode::kStartup; }
  void OnCongestionEventEx(uint64_t prior_in_flight, Clock::time_point now,
                           const std::vector<AckedPacketInfo>& acked,
                           const std::vector<LostPacketInfo>& lost) override;
  void SetMaxDatagramSize(uint64_t bytes) override;

  Mode mode() const { return mode_; }
  // Bits per second.
  uint64_t PacingRate() const { return pacing_rate_; }
  uint64_t BandwidthEstimate() const { return max_bw_.GetBest(); }
  uint64_t InflightHi() const { return inflight_hi_; }
  Duration MinRttEstimate() const { return min_rtt_; }

 private:
  // What one acknowledgement tells about the packet it measured (the newest one acknowledged).
  struct RateSample {
    uint64_t delivery_rate = 0;
    bool app_limited = false;
    uint64_t tx_in_flight = 0;  // in flight when that packet left
    uint64_t lost = 0;          // lost between its sending and now
    uint64_t delivered = 0;     // acknowledged between its sending and now
    bool valid = false;
  };

  uint64_t Bandwidth() const;  // the model's: max_bw capped by bw_lo
  Duration MinRtt() const;
  uint64_t Bdp(uint64_t bw, double gain) const;
  uint64_t TargetInflight() const;
  uint64_t InflightWithHeadroom() const;
  uint64_t MinWindow() const { return 4 * max_datagram_size_; }
  bool InflightTooHigh(const RateSample& rs) const;

  void UpdateModel(const RateSample& rs, Clock::time_point now, bool round_start,
                   uint64_t acked_bytes, bool has_loss);
  void CheckStartupDone(const RateSample& rs, bool round_start);
  void UpdateProbeBwPhase(const RateSample& rs, Clock::time_point now, bool round_start,
                          uint64_t acked_bytes);
  void ProbeInflightHiUpward(uint64_t acked_bytes, bool round_start);
  void HandleInflightTooHigh(const RateSample& rs, Clock::time_point now);
  void AdaptLowerBoundsFromLoss();
  void UpdateMinRtt(Duration sample, Clock::time_point now);
  void CheckProbeRtt(Clock::time_point now, bool round_start);
  bool TimeToProbeBw(Clock::time_point now) const;

  void EnterDrain();
  void StartProbeBwDown(Clock::time_point now);
  void StartProbeBwCruise();
  void StartProbeBwRefill();
  void StartProbeBwUp();
  void ExitProbeRtt(Clock::time_point now);
  void ResetLowerBounds();

  void SetPacingRate();
  void SetCwnd(uint64_t acked_bytes);

  Mode mode_ = Mode::kStartup;
  double pacing_gain_;
  double cwnd_gain_;
  uint64_t initial_window_;
  uint64_t cwnd_;
  uint64_t pacing_rate_ = 0;

  // Rounds: one ends when a packet sent after its start is acknowledged.
  int64_t round_end_ = -1;
  uint64_t round_count_ = 0;

  // The maximum of the delivery rate over the last two probing cycles.
  WindowedFilter<uint64_t, congestion::MaxBandwidth> max_bw_;
  uint64_t cycle_count_ = 0;
  Duration min_rtt_{0};
  Clock::time_point min_rtt_stamp_{};
  Duration probe_rtt_min_delay_{0};
  Clock::time_point probe_rtt_min_stamp_{};
  bool probe_rtt_expired_ = false;  // no new minimum for 5 s

  // Bounds from loss.
  uint64_t inflight_hi_ = UINT64_MAX;
  uint64_t bw_lo_ = UINT64_MAX;
  uint64_t inflight_lo_ = UINT64_MAX;
  uint64_t bw_latest_ = 0;        // of this round
  uint64_t inflight_latest_ = 0;  // of this round
  bool loss_in_round_ = false;
  uint64_t loss_events_in_round_ = 0;

  // Startup.
  bool filled_pipe_ = false;
  uint64_t full_bw_ = 0;
  int full_bw_count_ = 0;

  // Bandwidth probing.
  Clock::time_point cycle_stamp_{};
  Duration probe_wait_{0};
  uint64_t rounds_since_probe_ = 0;
  uint64_t probe_up_rounds_ = 0;
  double probe_up_acked_ = 0;   // segments' worth of growth owed to inflight_hi
  bool probe_samples_ = false;  // samples of this probe still count for inflight_hi

  // PROBE_RTT.
  Clock::time_point probe_rtt_done_{};
  bool probe_rtt_round_done_ = false;
  uint64_t prior_cwnd_ = 0;

  // Loss recovery: the window holds what is in flight for a round (packet conservation).
  bool in_recovery_ = false;
  int64_t recovery_end_ = -1;

  std::minstd_rand random_{std::random_device{}()};
};

}  // namespace tarsel::congestion
