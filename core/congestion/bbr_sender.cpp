/*
 * Turns each ack or loss event into a new pacing rate and congestion window. OnCongestionEventEx
 * settles what is in flight, the round and the recovery state, then passes the packets to the
 * sampler, whose result updates the bandwidth maximum and the minimum RTT. The mode functions of
 * the base class act on that model, and the rate and windows are computed last from the resulting
 * gains. Later steps read members written by earlier ones, so the sequence cannot be rearranged
 * freely.
 */
#include "congestion/bbr_sender.h"

#include <algorithm>

namespace tarsel::congestion {

namespace {
constexpr int64_t kBandwidthWindowRounds = 10;
constexpr int64_t kAckHeightWindowRounds = 10;
// Stands in only while neither this sender nor the connection's RTT statistics have a minimum.
constexpr Duration kDefaultMinRtt = std::chrono::milliseconds(100);
constexpr uint64_t kProbeRttMargin = 1452;
constexpr uint64_t kMinWindowPackets = 4;
constexpr uint64_t kStartupLossEvents = 8;
constexpr double kStartupLossShare = 0.02;
constexpr uint64_t kMinPacerRate = 65536;
constexpr uint64_t kPacerDatagram = 1280;

struct ProfileSettings {
  double high_gain;
  double high_cwnd_gain;
  double congestion_window_gain_constant;
  uint64_t num_startup_rtts;
  bool drain_to_target;
  bool detect_overshooting;
  uint8_t bytes_lost_multiplier;
  bool ack_aggregation_during_startup;
  bool expire_ack_aggregation_in_startup;
  bool overestimate_avoidance;
  bool reduce_extra_acked_on_bandwidth_increase;
};

// Any name other than the two tested here gets the last set of values, "standard" included.
ProfileSettings ConfigForProfile(const std::string& profile) {
  if (profile == "conservative")
    return {2.25, 1.75, 1.75, 2, true, true, 1, false, false, true, true};
  if (profile == "aggressive")
    return {3.0, 2.25, 2.5, 4, false, false, 2, true, true, false, false};
  return {2.885, 2.0, 2.0, 3, false, false, 2, false, false, false, false};
}

// Multiplies before dividing so that the ratio is not truncated first: 12,800 at 1,280 becomes
// 14,520 at 1,452. An old size of zero leaves the value as it is.
uint64_t ScaleForDatagramSize(uint64_t value, uint64_t old_size, uint64_t new_size) {
  if (old_size == new_size || old_size == 0) return value;
  return new_size * value / old_size;
}
}  // namespace

// The pacer gets its rate through a callback bound to this object, so the rate follows
// pacing_rate_ without being pushed to the pacer.
BbrSender::BbrSender(uint64_t max_datagram_size, uint64_t initial_window, uint64_t max_window,
                     std::string profile)
    : BbrClassicSender(Pacer([this] { return BandwidthForPacer(); }, std::chrono::milliseconds(4),
                             kPacerDatagram, static_cast<int64_t>(10 * kPacerDatagram),
                             Pacer::Rounding::kInteger),
                       kAckHeightWindowRounds, max_datagram_size, initial_window, max_window),
      max_bandwidth_(kBandwidthWindowRounds,
                     WindowedFilter<uint64_t, MaxBandwidth>::Unset::kZeroSample),
      max_congestion_window_(max_window),
      min_congestion_window_(kMinWindowPackets * max_datagram_size),
      cwnd_to_calculate_min_pacing_rate_(initial_window) {
  // Must come before EnterStartupMode, which copies the high gains into the current ones; until
  // the profile is applied they are zero.
  ApplyProfile(profile);
  EnterStartupMode();
}

void BbrSender::ApplyProfile(const std::string& profile) {
  const ProfileSettings s = ConfigForProfile(profile);
  high_gain_ = s.high_gain;
  high_cwnd_gain_ = s.high_cwnd_gain;
  // The reciprocal lets DRAIN undo what STARTUP built up: a high gain of 2.885 gives about 0.347.
  drain_gain_ = 1.0 / s.high_gain;
  congestion_window_gain_constant_ = s.congestion_window_gain_constant;
  num_startup_rtts_ = s.num_startup_rtts;
  drain_to_target_ = s.drain_to_target;
  detect_overshooting_ = s.detect_overshooting;
  bytes_lost_multiplier_while_detecting_overshooting_ = s.bytes_lost_multiplier;
  enable_ack_aggregation_during_startup_ = s.ack_aggregation_during_startup;
  expire_ack_aggregation_in_startup_ = s.expire_ack_aggregation_in_startup;
  profile_ = profile;
  if (s.overestimate_avoidance) sampler_.EnableOverestimateAvoidance();
  sampler_.SetReduceExtraAckedOnBandwidthIncrease(s.reduce_extra_acked_on_bandwidth_increase);
}

// Falls back from the sender's own windowed minimum to the connection's and then to the default,
// so the result is usable as a divisor before the first sample.
Duration BbrSender::GetMinRtt() const {
  if (min_rtt_ != Duration{0}) return min_rtt_;
  const Duration connection = MinRtt(rtt_);
  return connection != Duration{0} ? connection : kDefaultMinRtt;
}

uint64_t BbrSender::PacingRate() const {
  if (pacing_rate_ != 0) return pacing_rate_;
  // Before a rate exists, the initial window is spread over the minimum RTT: 32,000 bytes over 100
  // ms are 2,560,000 bits per second, and a gain of 2.885 makes that 7,385,600.
  return static_cast<uint64_t>(high_gain_ * static_cast<double>(BandwidthFromDelta(
                                                initial_congestion_window_, GetMinRtt())));
}

uint64_t BbrSender::BandwidthForPacer() const {
  // The factor turns bits into bytes: 8,000,000 becomes 1,000,000 bytes per second. The lower
  // bound applies after that, so it takes effect for rates under 524,288 bits per second.
  return std::max(static_cast<uint64_t>(static_cast<double>(PacingRate()) * 0.125), kMinPacerRate);
}

uint64_t BbrSender::GetTargetCongestionWindow(double gain) const {
  return BbrTargetWindow(max_bandwidth_.GetBest(), GetMinRtt(), gain, initial_congestion_window_,
                         min_congestion_window_);
}

uint64_t BbrSender::ProbeRttFloor() const {
  return min_congestion_window_ + kProbeRttMargin;
}

uint64_t BbrSender::DrawGainPhase() {
  return static_cast<uint64_t>(std::uniform_int_distribution<int>(0, 9999)(random_));
}

void BbrSender::OnPacketSent(Clock::time_point sent, uint64_t bytes_in_flight,
                             int64_t packet_number, uint64_t bytes, bool retransmittable) {
  // Nothing in flight means sending resumes after idling. The flag keeps the next ack event from
  // entering PROBE_RTT merely because the minimum RTT grew old meanwhile.
  if (bytes_in_flight == 0) exiting_quiescence_ = true;
  BbrSenderBase::OnPacketSent(sent, bytes_in_flight, packet_number, bytes, retransmittable);
}

void BbrSender::OnCongestionEventEx(uint64_t prior_in_flight, Clock::time_point now,
                                    const std::vector<AckedPacketInfo>& acked,
                                    const std::vector<LostPacketInfo>& lost) {
  // The totals are read before the sampler sees this event; the differences taken later are the
  // bytes this event acknowledged and lost.
  const uint64_t acked_before = sampler_.TotalBytesAcked();
  const uint64_t lost_before = sampler_.TotalBytesLost();
  const bool has_losses = !lost.empty();

  // Less in flight than one bandwidth-delay product means the sender did not fill the path, so
  // slow samples must not count as the path's limit.
  if (prior_in_flight < GetTargetCongestionWindow(1.0)) sampler_.OnAppLimited();

  bytes_in_flight_ = InFlightAfter(prior_in_flight, acked, lost);

  bool round_start = false;
  if (!acked.empty()) {
    const int64_t last = acked.back().packet_number;
    // A round ends once a packet sent after its start is acknowledged. If the end is 120 and 180
    // was sent last, an ack of 121 starts a round that ends at 180. The last entry of acked is
    // taken as the highest number, so the list must be in ascending order.
    if (current_round_trip_end_ == -1 || last > current_round_trip_end_) {
      ++round_trip_count_;
      current_round_trip_end_ = last_sent_packet_;
      round_start = true;
    }
    // Losses do not start recovery before full bandwidth is reached; until then they count only
    // towards leaving STARTUP and the overshoot check.
    if (is_at_full_bandwidth_) {
      // Each new loss moves the end, so recovery lasts until a packet sent after the latest loss
      // is acknowledged.
      if (has_losses) end_recovery_at_ = last_sent_packet_;
      if (AdvanceBbrRecovery(recovery_state_, has_losses, round_start, last > end_recovery_at_)) {
        // Zero makes BbrRecoveryWindow build a new window from what is in flight, and the moved
        // round end gives conservation a full round.
        recovery_window_ = 0;
        current_round_trip_end_ = last_sent_packet_;
      }
    }
  }

  const CongestionEventSample sample = sampler_.OnCongestionEvent(
      now, acked, lost, max_bandwidth_.GetBest(), kInfiniteBandwidth, round_trip_count_);
  if (sample.last_packet_send_state.is_valid) {
    last_sample_is_app_limited_ = sample.last_packet_send_state.is_app_limited;
    if (!last_sample_is_app_limited_) has_no_app_limited_sample_ = true;
  }
  if (sampler_.TotalBytesAcked() != acked_before) {
    // An app-limited sample shows only what was sent, not what the path can carry, so it may raise
    // the maximum but is otherwise ignored.
    if (!sample.sample_is_app_limited || sample.sample_max_bandwidth > max_bandwidth_.GetBest()) {
      max_bandwidth_.Update(sample.sample_max_bandwidth, round_trip_count_);
    }
  }

  const bool min_rtt_expired =
      sample.sample_rtt != Duration::max() && UpdateMinRtt(now, sample.sample_rtt);

  const uint64_t bytes_lost = sampler_.TotalBytesLost() - lost_before;
  const uint64_t excess_acked = sample.extra_acked;
  if (has_losses) {
    ++num_loss_events_in_round_;
    bytes_lost_in_round_ += bytes_lost;
  }
  // Runs before the mode changes, so a phase chosen on entering PROBE_BW in this event is not
  // advanced at once.
  if (mode_ == BbrMode::kProbeBw) UpdateGainCyclePhase(now, prior_in_flight, has_losses);
  if (round_start && !is_at_full_bandwidth_) {
    CheckIfFullBandwidthReached(sample.last_packet_send_state);
  }
  MaybeExitStartupOrDrain(now);
  MaybeEnterOrExitProbeRtt(now, round_start, min_rtt_expired);

  const uint64_t bytes_acked = sampler_.TotalBytesAcked() - acked_before;
  // The rate and the windows come after the mode changes, so they use the new gains.
  CalculatePacingRate(bytes_lost);
  CalculateCongestionWindow(bytes_acked, excess_acked);
  CalculateRecoveryWindow(bytes_acked, bytes_lost);

  if (!acked.empty()) {
    sampler_.RemoveObsoletePackets(acked.back().packet_number - 2);
  } else if (!lost.empty()) {
    sampler_.RemoveObsoletePackets(lost.back().packet_number + 1);
  }
  // Cleared only now, because the STARTUP loss check above still needs the counts of the round
  // that just ended.
  if (round_start) {
    num_loss_events_in_round_ = 0;
    bytes_lost_in_round_ = 0;
  }
}

bool BbrSender::ShouldExitStartupDueToLoss(const SendTimeState& state) const {
  if (num_loss_events_in_round_ < kStartupLossEvents || !state.is_valid) return false;
  // After eight loss events in a round, a packet sent with 100,000 bytes in flight needs more than
  // 2,000 bytes lost; exactly 2,000 is not enough.
  return state.bytes_in_flight > 0 && bytes_lost_in_round_ > 0 &&
         bytes_lost_in_round_ >
             static_cast<uint64_t>(static_cast<double>(state.bytes_in_flight) * kStartupLossShare);
}

void BbrSender::CheckIfFullBandwidthReached(const SendTimeState& last_packet_send_state) {
  // An app-limited round says nothing about the path, so it neither counts as a round without
  // growth nor ends STARTUP.
  if (last_sample_is_app_limited_) return;
  if (StartupBandwidthGrew(max_bandwidth_.GetBest())) {
    if (expire_ack_aggregation_in_startup_) {
      sampler_.ResetMaxAckHeightTracker(ExtraAckedEvent{}, round_trip_count_);
    }
    return;
  }
  // Reached only in a round without enough growth, so heavy loss alone does not end STARTUP while
  // bandwidth still climbs. Nothing in this class clears the flag again.
  if (rounds_without_bandwidth_gain_ >= num_startup_rtts_ ||
      ShouldExitStartupDueToLoss(last_packet_send_state)) {
    is_at_full_bandwidth_ = true;
  }
}

void BbrSender::CalculatePacingRate(uint64_t bytes_lost) {
  const uint64_t best = max_bandwidth_.GetBest();
  if (best == 0) return;
  const auto target = static_cast<uint64_t>(pacing_gain_ * static_cast<double>(best));
  // From here on the rate follows the target both up and down; before full bandwidth it can fall
  // only through the overshoot check below.
  if (is_at_full_bandwidth_) {
    pacing_rate_ = target;
    return;
  }
  const Duration connection_min_rtt = MinRtt(rtt_);
  // The first rate comes from the initial window, without the gain, because the first bandwidth
  // samples may be far too low.
  if (pacing_rate_ == 0 && connection_min_rtt != Duration{0}) {
    pacing_rate_ = BandwidthFromDelta(initial_congestion_window_, connection_min_rtt);
    return;
  }
  if (detect_overshooting_) {
    bytes_lost_while_detecting_overshooting_ += bytes_lost;
    // Acts once the rate exceeds what the model supports and bytes were lost. With only
    // app-limited samples so far the loss must be larger: for an initial window of 32,000 and a
    // multiplier of 1, more than 32,000 bytes.
    if (pacing_rate_ > target && bytes_lost_while_detecting_overshooting_ > 0 &&
        (has_no_app_limited_sample_ || bytes_lost_while_detecting_overshooting_ *
                                               bytes_lost_multiplier_while_detecting_overshooting_ >
                                           initial_congestion_window_)) {
      if (connection_min_rtt != Duration{0}) {
        pacing_rate_ = std::max(
            target, BandwidthFromDelta(cwnd_to_calculate_min_pacing_rate_, connection_min_rtt));
      }
      bytes_lost_while_detecting_overshooting_ = 0;
      // The check works once; afterwards the rate can only rise until full bandwidth.
      detect_overshooting_ = false;
    }
  }
  pacing_rate_ = std::max(pacing_rate_, target);
}

void BbrSender::CalculateCongestionWindow(uint64_t bytes_acked, uint64_t excess_acked) {
  if (mode_ == BbrMode::kProbeRtt) return;
  uint64_t target = GetTargetCongestionWindow(congestion_window_gain_);
  if (is_at_full_bandwidth_) {
    // Acks that arrive in bursts leave the sender waiting, so the largest recent excess is added
    // as room: a target of 200,000 with a height of 15,000 becomes 215,000. Before full bandwidth
    // only this event's excess counts, and only if the profile asks for it.
    target += sampler_.MaxAckHeight();
  } else if (enable_ack_aggregation_during_startup_) {
    target += excess_acked;
  }
  MoveCongestionWindow(target, bytes_acked, max_congestion_window_);
}

void BbrSender::SetMaxDatagramSize(uint64_t bytes) {
  // Throws before anything is changed, so a rejected size leaves the sender as it was.
  if (bytes < max_datagram_size_) ThrowDecreasedDatagramSize(max_datagram_size_, bytes);
  const uint64_t old_size = max_datagram_size_;
  const uint64_t old_min = min_congestion_window_;
  const uint64_t old_initial = initial_congestion_window_;
  initial_congestion_window_ = ScaleForDatagramSize(initial_congestion_window_, old_size, bytes);
  max_congestion_window_ = ScaleForDatagramSize(max_congestion_window_, old_size, bytes);
  cwnd_to_calculate_min_pacing_rate_ =
      ScaleForDatagramSize(cwnd_to_calculate_min_pacing_rate_, old_size, bytes);
  min_congestion_window_ = kMinWindowPackets * bytes;
  // A window still at its old minimum or initial value moves with that value; any other is only
  // clamped. From 1,200 to 1,400 a window of 4,800 becomes 5,600 and an initial window of 38,400
  // becomes 44,800, while 20,000 stays if the maximum allows it.
  if (congestion_window_ == old_min) {
    congestion_window_ = min_congestion_window_;
  } else if (congestion_window_ == old_initial) {
    congestion_window_ = initial_congestion_window_;
  } else {
    congestion_window_ =
        std::clamp(congestion_window_, min_congestion_window_, max_congestion_window_);
  }
  recovery_window_ = std::clamp(recovery_window_, min_congestion_window_, max_congestion_window_);
  max_datagram_size_ = bytes;
  pacer_.SetMaxDatagramSize(bytes);
}

}  // namespace tarsel::congestion
