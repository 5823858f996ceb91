/*
 * Turns each congestion event into a bandwidth and minimum-RTT model, and derives the pacing rate
 * and congestion window from it. OnCongestionEventEx drives everything: the sampler's result
 * becomes a RateSample, UpdateModel feeds it to the filters and moves the phase machine, the RTT
 * minimum and PROBE_RTT follow, and SetPacingRate and SetCwnd run last because they read the gains
 * and bounds the earlier steps left. Phase changes only set gains and bookkeeping. UINT64_MAX in
 * inflight_hi_, bw_lo_ or inflight_lo_ means no bound has been learnt.
 */
#include "congestion/bbr3_sender.h"

#include <algorithm>

namespace tarsel::congestion {

namespace {
constexpr double kV3StartupPacingGain = 2.77;
constexpr double kV3StartupCwndGain = 2.0;
// Just below 1/2.77 (about 0.361), so draining paces well under the estimate and the queue built
// in startup empties.
constexpr double kV3DrainPacingGain = 0.35;
constexpr double kV3CwndGain = 2.0;
constexpr double kV3ProbeUpCwndGain = 2.25;
constexpr double kV3ProbeUpPacingGain = 1.25;
constexpr double kV3ProbeDownPacingGain = 0.9;
constexpr double kV3LossThreshold = 0.02;
constexpr double kV3Beta = 0.7;
constexpr double kV3Headroom = 0.15;
constexpr double kV3PacingMargin = 0.99;  // pace 1 % below the estimate, so no queue builds
constexpr double kV3ProbeRttCwndGain = 0.5;
constexpr uint64_t kV3StartupFullLossCount = 6;
// Counted in cycle_count_, which only StartProbeBwDown advances, so all startup samples share one
// cycle and cannot age out.
constexpr int kV3MaxBwFilterCycles = 2;
constexpr Duration kV3MinRttFilter = std::chrono::seconds(10);
constexpr Duration kV3ProbeRttInterval = std::chrono::seconds(5);
constexpr Duration kV3ProbeRttDuration = std::chrono::milliseconds(200);
constexpr Duration kV3DefaultMinRtt = std::chrono::milliseconds(100);
constexpr Duration kV3PacerBurst = std::chrono::milliseconds(1);
constexpr int kV3AckHeightRounds = 10;
constexpr uint64_t kV3MaxRenoProbeRounds = 63;
}  // namespace

// The lambda divides by 8 to give the pacer bytes per second and reads pacing_rate_ at each call,
// so later changes need no notification. It is built before the members exist, so it must not run
// until construction ends. A 12,000-byte initial window gives 96 Mbit/s, times 2.77 about 266
// Mbit/s.
Bbr3Sender::Bbr3Sender(uint64_t max_datagram_size, uint64_t initial_window)
    : BbrSenderBase(Pacer([this] { return pacing_rate_ / 8; }, kV3PacerBurst, max_datagram_size,
                          static_cast<int64_t>(10 * max_datagram_size), Pacer::Rounding::kInteger),
                    kV3AckHeightRounds, max_datagram_size),
      pacing_gain_(kV3StartupPacingGain),
      cwnd_gain_(kV3StartupCwndGain),
      initial_window_(initial_window),
      cwnd_(initial_window),
      max_bw_(kV3MaxBwFilterCycles,
              WindowedFilter<uint64_t, congestion::MaxBandwidth>::Unset::kZeroSample) {
  // Before the first round trip: the initial window per millisecond.
  pacing_rate_ = static_cast<uint64_t>(
      kV3StartupPacingGain *
      static_cast<double>(BandwidthFromDelta(initial_window_, std::chrono::milliseconds(1))));
}

uint64_t Bbr3Sender::Bandwidth() const {
  return std::min(max_bw_.GetBest(), bw_lo_);
}

Duration Bbr3Sender::MinRtt() const {
  if (min_rtt_ != Duration{0}) return min_rtt_;
  const Duration connection = congestion::MinRtt(rtt_);
  return connection != Duration{0} ? connection : kV3DefaultMinRtt;
}

// Until an RTT is known the result is the initial window, whatever the gain. Afterwards 80 Mbit/s
// over 50 ms at gain 2 gives 1,000,000 bytes. Zero bandwidth then gives 0, which the window
// calculations raise to MinWindow.
uint64_t Bbr3Sender::Bdp(uint64_t bw, double gain) const {
  if (min_rtt_ == Duration{0}) return initial_window_;
  return static_cast<uint64_t>(gain * static_cast<double>(BytesFromBandwidthAndTime(bw, min_rtt_)));
}

uint64_t Bbr3Sender::TargetInflight() const {
  return std::min(Bdp(Bandwidth(), 1.0), cwnd_);
}

// With inflight_hi_ at 100,000 and 1,200-byte datagrams this gives 85,000. At 4,000 the headroom
// is one datagram, and the remaining 2,800 is raised to the 4,800 minimum.
uint64_t Bbr3Sender::InflightWithHeadroom() const {
  if (inflight_hi_ == UINT64_MAX) return UINT64_MAX;
  const auto headroom = std::max<uint64_t>(
      max_datagram_size_, static_cast<uint64_t>(kV3Headroom * static_cast<double>(inflight_hi_)));
  return std::max(inflight_hi_ > headroom ? inflight_hi_ - headroom : 0, MinWindow());
}

// Compares the bytes lost since the sampled packet left with what was in flight at that moment:
// with 100,000 in flight, 2,001 lost bytes are too many.
bool Bbr3Sender::InflightTooHigh(const RateSample& rs) const {
  return rs.valid && rs.lost > 0 &&
         static_cast<double>(rs.lost) > kV3LossThreshold * static_cast<double>(rs.tx_in_flight);
}

void Bbr3Sender::OnCongestionEventEx(uint64_t prior_in_flight, Clock::time_point now,
                                     const std::vector<AckedPacketInfo>& acked,
                                     const std::vector<LostPacketInfo>& lost) {
  // Read before the sampler runs, so that the later difference is exactly what this event added to
  // the acknowledged total.
  const uint64_t acked_before = sampler_.TotalBytesAcked();
  // Uses the amount in flight before this event, as the acknowledgements themselves lower it.
  // Below both the window and the BDP, the sender lacked data, and its rate says little about the
  // path.
  if (prior_in_flight < cwnd_ && prior_in_flight < Bdp(Bandwidth(), 1.0)) sampler_.OnAppLimited();
  bytes_in_flight_ = InFlightAfter(prior_in_flight, acked, lost);

  bool round_start = false;
  // Relies on the last entry being the newest packet. With round_end_ at 40 and packet 75 last
  // sent, acknowledging 41 opens a round, and the next one needs 76.
  if (!acked.empty() && acked.back().packet_number > round_end_) {
    round_start = true;
    ++round_count_;
    ++rounds_since_probe_;
    round_end_ = last_sent_packet_;
  }
  const CongestionEventSample sample = sampler_.OnCongestionEvent(
      now, acked, lost, max_bw_.GetBest(), kInfiniteBandwidth, round_count_);
  // Stays invalid when the sampler has no usable packet state; the bandwidth filter and the loss
  // test then ignore this event.
  RateSample rs;
  const SendTimeState& state = sample.last_packet_send_state;
  if (state.is_valid) {
    rs.valid = true;
    rs.delivery_rate = sample.sample_max_bandwidth;
    rs.app_limited = sample.sample_is_app_limited;
    rs.tx_in_flight = state.bytes_in_flight;
    rs.lost = sampler_.TotalBytesLost() - state.total_bytes_lost;
    rs.delivered = sampler_.TotalBytesAcked() - state.total_bytes_acked;
  }
  const uint64_t acked_bytes = sampler_.TotalBytesAcked() - acked_before;

  // Recovery: for the round after a loss the window is what is in flight.
  if (!lost.empty() && !in_recovery_) {
    // Further losses do not restart recovery, which ends once a packet sent after this point is
    // acknowledged. The maximum keeps a larger window that PROBE_RTT may already have saved.
    in_recovery_ = true;
    recovery_end_ = last_sent_packet_;
    prior_cwnd_ = std::max(prior_cwnd_, cwnd_);
    cwnd_ = std::max(bytes_in_flight_ + acked_bytes, MinWindow());
  } else if (in_recovery_ && !acked.empty() && acked.back().packet_number > recovery_end_) {
    in_recovery_ = false;
    cwnd_ = std::max(cwnd_, prior_cwnd_);
    prior_cwnd_ = 0;
  }

  // Phase decisions here still use the minimum RTT from earlier events, since UpdateMinRtt runs
  // later.
  UpdateModel(rs, now, round_start, acked_bytes, !lost.empty());
  // Judged before this sample renews the minimum, so that PROBE_RTT still follows.
  probe_rtt_expired_ = probe_rtt_min_stamp_ != Clock::time_point{} &&
                       now - probe_rtt_min_stamp_ > kV3ProbeRttInterval;
  if (sample.sample_rtt != Duration::max()) UpdateMinRtt(sample.sample_rtt, now);
  CheckProbeRtt(now, round_start);
  SetPacingRate();
  SetCwnd(acked_bytes);

  if (!acked.empty())
    sampler_.RemoveObsoletePackets(acked.back().packet_number - 2);
  else if (!lost.empty())
    sampler_.RemoveObsoletePackets(lost.back().packet_number + 1);
}

void Bbr3Sender::UpdateModel(const RateSample& rs, Clock::time_point now, bool round_start,
                             uint64_t acked_bytes, bool has_loss) {
  // An application-limited sample can only raise the estimate: 80 Mbit/s against a best of 100 is
  // dropped, while 110 is taken.
  if (rs.valid && (!rs.app_limited || rs.delivery_rate >= max_bw_.GetBest()))
    max_bw_.Update(rs.delivery_rate, cycle_count_);
  if (rs.valid) {
    bw_latest_ = std::max(bw_latest_, rs.delivery_rate);
    inflight_latest_ = std::max(inflight_latest_, rs.delivered);
  }
  if (has_loss) {
    loss_in_round_ = true;
    ++loss_events_in_round_;
  }
  // Runs before the drain test, so a single event can leave startup, find the queue already empty
  // and go on to PROBE_BW.
  CheckStartupDone(rs, round_start);
  if (mode_ == Mode::kDrain && bytes_in_flight_ <= Bdp(Bandwidth(), 1.0)) StartProbeBwDown(now);
  UpdateProbeBwPhase(rs, now, round_start, acked_bytes);
  if (round_start) {
    // The short-term bounds learn from a round that lost, except while probing: that loss is
    // what the probe is for.
    const bool probing = mode_ == Mode::kProbeBwUp || mode_ == Mode::kProbeBwRefill;
    if (loss_in_round_ && filled_pipe_ && !probing) AdaptLowerBoundsFromLoss();
    loss_in_round_ = false;
    loss_events_in_round_ = 0;
    bw_latest_ = 0;
    inflight_latest_ = 0;
  }
}

// An unset bound starts from the current estimate or window, and what this round achieved is the
// floor of the cut. From 100 Mbit/s, a round that reached 80 gives 80, and one that reached 60
// gives 70.
void Bbr3Sender::AdaptLowerBoundsFromLoss() {
  if (bw_lo_ == UINT64_MAX) bw_lo_ = max_bw_.GetBest();
  if (inflight_lo_ == UINT64_MAX) inflight_lo_ = cwnd_;
  bw_lo_ = std::max(bw_latest_, static_cast<uint64_t>(kV3Beta * static_cast<double>(bw_lo_)));
  inflight_lo_ = std::max(inflight_latest_,
                          static_cast<uint64_t>(kV3Beta * static_cast<double>(inflight_lo_)));
}

void Bbr3Sender::ResetLowerBounds() {
  bw_lo_ = UINT64_MAX;
  inflight_lo_ = UINT64_MAX;
}

void Bbr3Sender::CheckStartupDone(const RateSample& rs, bool round_start) {
  if (mode_ != Mode::kStartup) return;
  // Application-limited rounds neither count towards the three nor reset them.
  if (round_start && !rs.app_limited) {
    // Full bandwidth: three rounds without 25 % growth.
    const uint64_t bw = max_bw_.GetBest();
    // Growth is measured from the last accepted value, so slow gains add up: from 100, rounds at
    // 110 and 120 count, but 130 passes 125 and starts again.
    if (static_cast<double>(bw) >= 1.25 * static_cast<double>(full_bw_)) {
      full_bw_ = bw;
      full_bw_count_ = 0;
    } else if (++full_bw_count_ >= 3) {
      filled_pipe_ = true;
    }
  }
  // Or enough loss: the pipe and the queue are full.
  if (!filled_pipe_ && loss_events_in_round_ >= kV3StartupFullLossCount && InflightTooHigh(rs)) {
    filled_pipe_ = true;
    // Only this exit sets a ceiling; leaving startup on flat bandwidth keeps inflight_hi_ unset.
    // Losses are counted per event, not per packet.
    inflight_hi_ = std::max(Bdp(max_bw_.GetBest(), 1.0), inflight_latest_);
  }
  if (filled_pipe_) EnterDrain();
}

void Bbr3Sender::EnterDrain() {
  mode_ = Mode::kDrain;
  pacing_gain_ = kV3DrainPacingGain;
  cwnd_gain_ = kV3StartupCwndGain;
}

// Either limit suffices. A BDP of 48,000 bytes in 1,200-byte segments means 40 rounds; 500,000
// bytes would be 416 and is capped. Both clocks start in StartProbeBwDown.
bool Bbr3Sender::TimeToProbeBw(Clock::time_point now) const {
  if (now - cycle_stamp_ > probe_wait_) return true;
  // As often as Reno would grow by a BDP, capped at 63 rounds.
  const uint64_t bdp_segments = std::max<uint64_t>(1, Bdp(Bandwidth(), 1.0) / max_datagram_size_);
  return rounds_since_probe_ >= std::min(bdp_segments, kV3MaxRenoProbeRounds);
}

void Bbr3Sender::StartProbeBwDown(Clock::time_point now) {
  mode_ = Mode::kProbeBwDown;
  pacing_gain_ = kV3ProbeDownPacingGain;
  cwnd_gain_ = kV3CwndGain;
  // Ages the bandwidth filter, so a maximum that later cycles do not confirm eventually drops out.
  ++cycle_count_;
  probe_samples_ = false;
  cycle_stamp_ = now;
  rounds_since_probe_ = 0;
  // Draws 2,000 to 2,999 ms; the random part keeps flows that share a bottleneck from probing in
  // step.
  probe_wait_ =
      std::chrono::milliseconds(2000 + std::uniform_int_distribution<int>(0, 999)(random_));
}

void Bbr3Sender::StartProbeBwCruise() {
  mode_ = Mode::kProbeBwCruise;
  pacing_gain_ = 1.0;
  cwnd_gain_ = kV3CwndGain;
}

void Bbr3Sender::StartProbeBwRefill() {
  // Old short-term bounds would hold back the very sending rate the probe is meant to test.
  ResetLowerBounds();
  mode_ = Mode::kProbeBwRefill;
  pacing_gain_ = 1.0;
  cwnd_gain_ = kV3CwndGain;
  probe_up_rounds_ = 0;
  probe_up_acked_ = 0;
  // From here through UP, excessive loss may lower inflight_hi_, once per probe, because
  // HandleInflightTooHigh clears the flag.
  probe_samples_ = true;
  round_end_ = last_sent_packet_;  // a round of its own
}

void Bbr3Sender::StartProbeBwUp() {
  mode_ = Mode::kProbeBwUp;
  pacing_gain_ = kV3ProbeUpPacingGain;
  cwnd_gain_ = kV3ProbeUpCwndGain;
  // Restarts the round, so the queue test in UP waits for the acknowledgement of a packet sent
  // after UP began.
  round_end_ = last_sent_packet_;
}

void Bbr3Sender::UpdateProbeBwPhase(const RateSample& rs, Clock::time_point now, bool round_start,
                                    uint64_t acked_bytes) {
  if (mode_ != Mode::kProbeBwDown && mode_ != Mode::kProbeBwCruise &&
      mode_ != Mode::kProbeBwRefill && mode_ != Mode::kProbeBwUp)
    return;
  if (probe_samples_ && InflightTooHigh(rs)) {
    HandleInflightTooHigh(rs, now);
    return;
  }
  switch (mode_) {
    case Mode::kProbeBwDown:
      if (TimeToProbeBw(now)) {
        StartProbeBwRefill();
      } else if (bytes_in_flight_ <= std::min(InflightWithHeadroom(), Bdp(Bandwidth(), 1.0))) {
        StartProbeBwCruise();
      }
      break;
    case Mode::kProbeBwCruise:
      if (TimeToProbeBw(now)) StartProbeBwRefill();
      break;
    case Mode::kProbeBwRefill:
      if (round_start) StartProbeBwUp();
      break;
    case Mode::kProbeBwUp:
      ProbeInflightHiUpward(acked_bytes, round_start);
      // Probed far enough: the queue holds a quarter of a BDP beyond the pipe.
      if (round_start && bytes_in_flight_ > Bdp(max_bw_.GetBest(), kV3ProbeUpPacingGain))
        StartProbeBwDown(now);
      break;
    default:
      break;
  }
}

void Bbr3Sender::ProbeInflightHiUpward(uint64_t acked_bytes, bool round_start) {
  if (inflight_hi_ == UINT64_MAX) return;
  if (round_start) ++probe_up_rounds_;
  // Only while the window is what limits the sending.
  if (bytes_in_flight_ + acked_bytes < inflight_hi_) return;
  // 1, 2, 4, ... segments more per round: each acknowledged window's worth adds that many.
  const double per_round =
      static_cast<double>(uint64_t{1} << std::min<uint64_t>(probe_up_rounds_, 30));
  // A round acknowledges about one window, so these fractions sum to per_round. In the fourth
  // round of UP that is 8 segments: with a 100,000-byte window, each 3,125 acknowledged bytes add
  // 0.25, and four such events earn one segment. The cap of 30 keeps the shift in range.
  probe_up_acked_ += per_round * static_cast<double>(acked_bytes) / static_cast<double>(cwnd_);
  if (probe_up_acked_ >= 1) {
    const auto segments = static_cast<uint64_t>(probe_up_acked_);
    // The fraction carries over, so small acknowledgements are not lost to rounding.
    probe_up_acked_ -= static_cast<double>(segments);
    inflight_hi_ += segments * max_datagram_size_;
  }
}

void Bbr3Sender::HandleInflightTooHigh(const RateSample& rs, Clock::time_point now) {
  probe_samples_ = false;
  // An application-limited sample ends the probe but leaves the ceiling alone. Otherwise, with a
  // target of 100,000, 90,000 in flight sets 90,000, while 50,000 sets 70,000.
  if (!rs.app_limited)
    inflight_hi_ = std::max<uint64_t>(
        rs.tx_in_flight, static_cast<uint64_t>(kV3Beta * static_cast<double>(TargetInflight())));
  if (mode_ == Mode::kProbeBwUp || mode_ == Mode::kProbeBwRefill) StartProbeBwDown(now);
}

void Bbr3Sender::UpdateMinRtt(Duration sample, Clock::time_point now) {
  // Expiry lets a larger sample replace the short-term minimum. The BDP's min_rtt_ takes it over
  // only if it is lower or the old value is more than 10 s old.
  if (probe_rtt_min_delay_ == Duration{0} || sample < probe_rtt_min_delay_ || probe_rtt_expired_) {
    probe_rtt_min_delay_ = sample;
    probe_rtt_min_stamp_ = now;
  }
  if (min_rtt_ == Duration{0} || probe_rtt_min_delay_ < min_rtt_ ||
      now - min_rtt_stamp_ > kV3MinRttFilter) {
    min_rtt_ = probe_rtt_min_delay_;
    // Copies the time of measurement rather than now, so the value's age is not understated.
    min_rtt_stamp_ = probe_rtt_min_stamp_;
  }
}

void Bbr3Sender::CheckProbeRtt(Clock::time_point now, bool round_start) {
  if (mode_ != Mode::kProbeRtt && probe_rtt_expired_) {
    mode_ = Mode::kProbeRtt;
    pacing_gain_ = 1.0;
    cwnd_gain_ = kV3ProbeRttCwndGain;
    prior_cwnd_ = std::max(prior_cwnd_, cwnd_);
    // Zero means the hold has not begun; it starts once the data in flight has fallen to the
    // reduced window.
    probe_rtt_done_ = {};
  }
  if (mode_ != Mode::kProbeRtt) return;
  // The window is small on purpose here, so the low delivery rates must not pass for the path's
  // bandwidth.
  sampler_.OnAppLimited();
  const uint64_t probe_cwnd = std::max(Bdp(Bandwidth(), kV3ProbeRttCwndGain), MinWindow());
  if (probe_rtt_done_ == Clock::time_point{}) {
    if (bytes_in_flight_ <= probe_cwnd) {
      probe_rtt_done_ = now + kV3ProbeRttDuration;
      probe_rtt_round_done_ = false;
      round_end_ = last_sent_packet_;
    }
    return;
  }
  if (round_start) probe_rtt_round_done_ = true;
  // Both conditions matter: at an RTT of 300 ms the round outlasts the 200 ms hold.
  if (probe_rtt_round_done_ && now >= probe_rtt_done_) ExitProbeRtt(now);
}

void Bbr3Sender::ExitProbeRtt(Clock::time_point now) {
  // Counts the next 5 s from the exit rather than from the sample taken on entry.
  probe_rtt_min_stamp_ = now;
  ResetLowerBounds();
  cwnd_ = std::max(cwnd_, prior_cwnd_);
  prior_cwnd_ = 0;
  if (filled_pipe_) {
    // DOWN is entered only for its bookkeeping, a new cycle and a new wait; CRUISE then replaces
    // its gains at once.
    StartProbeBwDown(now);
    StartProbeBwCruise();
  } else {
    mode_ = Mode::kStartup;
    pacing_gain_ = kV3StartupPacingGain;
    cwnd_gain_ = kV3StartupCwndGain;
  }
}

void Bbr3Sender::SetPacingRate() {
  const uint64_t bw = Bandwidth();
  // Without an estimate the constructor's rate stays; a zero rate would stall sending.
  if (bw == 0) return;
  const auto rate = static_cast<uint64_t>(pacing_gain_ * static_cast<double>(bw) * kV3PacingMargin);
  // Startup never slows down before the pipe is full.
  if (filled_pipe_ || rate > pacing_rate_) pacing_rate_ = rate;
}

void Bbr3Sender::SetCwnd(uint64_t acked_bytes) {
  const uint64_t max_inflight = std::max(
      Bdp(Bandwidth(), cwnd_gain_) + sampler_.MaxAckHeight() + 2 * max_datagram_size_, MinWindow());
  if (in_recovery_) {
    // Acknowledgements do not add growth during recovery; the window only rises to cover what was
    // just in flight.
    cwnd_ = std::max(cwnd_, bytes_in_flight_ + acked_bytes);
  } else if (filled_pipe_) {
    // Grows by the acknowledged bytes, but drops at once when the model's limit falls.
    cwnd_ = std::min(cwnd_ + acked_bytes, max_inflight);
  } else if (cwnd_ < max_inflight || sampler_.TotalBytesAcked() < initial_window_) {
    // Adding each acknowledged byte roughly doubles the window per round. Startup stops growing at
    // the limit but is not cut to it.
    cwnd_ += acked_bytes;
  }
  if (mode_ == Mode::kProbeRtt)
    cwnd_ = std::min(cwnd_, std::max(Bdp(Bandwidth(), kV3ProbeRttCwndGain), MinWindow()));
  // The bounds from loss: UP may go up to inflight_hi, the other phases keep headroom below it.
  if (mode_ == Mode::kProbeBwUp || mode_ == Mode::kStartup)
    cwnd_ = std::min(cwnd_, inflight_hi_);
  else if (mode_ != Mode::kProbeRtt)
    cwnd_ = std::min(cwnd_, InflightWithHeadroom());
  cwnd_ = std::min(cwnd_, inflight_lo_);
  // Applied last, so no bound from loss can push the window below four datagrams.
  cwnd_ = std::max(cwnd_, MinWindow());
}

void Bbr3Sender::SetMaxDatagramSize(uint64_t bytes) {
  // Checked before anything changes. Growth needs no rescaling here, as MinWindow and the headroom
  // read the new size on their next use.
  if (bytes < max_datagram_size_) ThrowDecreasedDatagramSize(max_datagram_size_, bytes);
  max_datagram_size_ = bytes;
  pacer_.SetMaxDatagramSize(bytes);
}

}  // namespace tarsel::congestion
