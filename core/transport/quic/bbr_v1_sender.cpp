#include "transport/quic/bbr_v1_sender.h"

#include <algorithm>
#include <array>

namespace tarsel::transport::quic {

namespace {
constexpr std::array<double, 8> kV1PacingGainCycle = {1.25, 0.75, 1, 1, 1, 1, 1, 1};
constexpr int64_t kV1BandwidthWindowRounds = static_cast<int64_t>(kV1PacingGainCycle.size()) + 2;
constexpr double kV1HighGain = 2.77;
constexpr double kV1StartupGrowthTarget = 1.25;
constexpr Duration kV1MinRttExpiry = std::chrono::seconds(10);
constexpr Duration kV1DefaultMinRtt = std::chrono::milliseconds(100);
constexpr uint64_t kV1MinWindowPackets = 4;
constexpr uint64_t kV1MaxWindowPackets = 10000;
constexpr uint64_t kV1InitialPacerDatagram = 1252;
}  // namespace

BbrV1Sender::BbrV1Sender(uint64_t max_datagram_size, uint64_t initial_window,
                         uint64_t initial_recovery_window)
    : sampler_(kV1BandwidthWindowRounds),
      max_bandwidth_(kV1BandwidthWindowRounds,
                     WindowedFilter<uint64_t, MaxBandwidth>::Unset::kZeroTime),
      max_ack_height_(kV1BandwidthWindowRounds,
                      WindowedFilter<uint64_t, MaxBandwidth>::Unset::kZeroTime),
      congestion_window_(initial_window),
      initial_congestion_window_(initial_window),
      high_gain_(kV1HighGain),
      high_cwnd_gain_(kV1HighGain),
      drain_gain_(1.0 / kV1HighGain),
      recovery_window_(initial_recovery_window),
      pacer_([this] { return BandwidthEstimate() / 8 * 5 / 4; }, std::chrono::milliseconds(2),
             kV1InitialPacerDatagram, static_cast<int64_t>(10 * kV1InitialPacerDatagram),
             Pacer::Rounding::kFloat),
      max_datagram_size_(max_datagram_size) {}

// The floor is 4 datagrams: the product of the datagram size and the initial window (two byte
// counts) would lie far above the ceiling and leave the window nothing to control.
uint64_t BbrV1Sender::MinCongestionWindow() const {
  return kV1MinWindowPackets * max_datagram_size_;
}
uint64_t BbrV1Sender::MaxCongestionWindow() const {
  return kV1MaxWindowPackets * max_datagram_size_;
}

Duration BbrV1Sender::GetMinRtt() const {
  return min_rtt_ > Duration{0} ? min_rtt_ : kV1DefaultMinRtt;
}

uint64_t BbrV1Sender::BandwidthEstimate() const {
  const Duration srtt = SmoothedRtt(rtt_);
  if (srtt <= Duration{0}) return kInfiniteBandwidth;
  return GetCongestionWindow() * 1'000'000'000 / static_cast<uint64_t>(srtt.count()) * 8;
}

uint64_t BbrV1Sender::GetTargetCongestionWindow(double gain) const {
  return BbrTargetWindow(BandwidthEstimate(), GetMinRtt(), gain, initial_congestion_window_,
                         MinCongestionWindow());
}

uint64_t BbrV1Sender::GetCongestionWindow() const {
  if (mode_ == BbrMode::kProbeRtt) return MinCongestionWindow();
  if (InRecovery()) return std::min(congestion_window_, recovery_window_);
  return congestion_window_;
}

bool BbrV1Sender::CanSend(uint64_t bytes_in_flight) const {
  bytes_in_flight_ = bytes_in_flight;
  return bytes_in_flight < GetCongestionWindow();
}

Clock::time_point BbrV1Sender::TimeUntilSend(uint64_t bytes_in_flight) const {
  bytes_in_flight_ = bytes_in_flight;
  return pacer_.TimeUntilSend();
}

void BbrV1Sender::OnPacketSent(Clock::time_point sent, uint64_t bytes_in_flight,
                               int64_t packet_number, uint64_t bytes, bool retransmittable) {
  pacer_.SentPacket(sent, bytes);
  last_send_packet_ = packet_number;
  bytes_in_flight_ = bytes_in_flight;
  if (bytes_in_flight == 0 && sampler_.IsAppLimited()) exiting_quiescence_ = true;
  if (aggregation_epoch_start_time_ == Clock::time_point{}) aggregation_epoch_start_time_ = sent;
  sampler_.OnPacketSent(sent, packet_number, bytes, bytes_in_flight, retransmittable);
}

void BbrV1Sender::OnCongestionEventEx(uint64_t prior_in_flight, Clock::time_point now,
                                      const std::vector<AckedPacketInfo>& acked,
                                      const std::vector<LostPacketInfo>& lost) {
  const uint64_t acked_before = sampler_.TotalBytesAcked();
  const bool has_losses = !lost.empty();
  // No loss totals are read here, so a lost packet is only forgotten.
  for (const auto& l : lost)
    sampler_.Forget(l.packet_number);

  bool round_start = false;
  bool min_rtt_expired = false;
  uint64_t excess_acked = 0;
  if (!acked.empty()) {
    const int64_t last = acked.back().packet_number;
    if (current_round_trip_end_ == 0 || last > current_round_trip_end_) {
      current_round_trip_end_ = last;
      ++round_trip_count_;
      round_start = true;
    }
    min_rtt_expired = UpdateBandwidthAndMinRtt(now, acked);
    if (has_losses) end_recovery_at_ = last_send_packet_;
    if (AdvanceBbrRecovery(recovery_state_, has_losses, round_start,
                           end_recovery_at_ < last_send_packet_)) {
      recovery_window_ = 0;
      current_round_trip_end_ = last_send_packet_;
    }
    excess_acked = UpdateAckAggregationBytes(now, sampler_.TotalBytesAcked() - acked_before);
  }
  if (mode_ == BbrMode::kProbeBw) UpdateGainCyclePhase(now, prior_in_flight, has_losses);
  if (round_start && !is_at_full_bandwidth_) CheckIfFullBandwidthReached();
  MaybeExitStartupOrDrain(now);
  MaybeEnterOrExitProbeRtt(now, round_start, min_rtt_expired);

  const uint64_t bytes_acked = sampler_.TotalBytesAcked() - acked_before;
  uint64_t bytes_lost = 0;
  for (const auto& l : lost)
    bytes_lost += l.bytes_lost;
  CalculateCongestionWindow(bytes_acked, excess_acked);
  CalculateRecoveryWindow(bytes_acked, bytes_lost);
  // Three below the largest acknowledged, every packet is acknowledged or lost but an MTU
  // probe lost without telling the controller: what is held of those goes.
  if (!acked.empty()) sampler_.RemoveObsoletePackets(acked.back().packet_number - 2);
}

bool BbrV1Sender::UpdateBandwidthAndMinRtt(Clock::time_point now,
                                           const std::vector<AckedPacketInfo>& acked) {
  Duration sample_min_rtt = Duration::max();
  for (const auto& a : acked) {
    const BandwidthSampler::Sample sample = sampler_.OnPacketAcknowledged(now, a.packet_number);
    sampler_.Forget(a.packet_number);
    last_sample_is_app_limited_ = sample.state.is_app_limited;
    if (sample.rtt > Duration{0}) sample_min_rtt = std::min(sample_min_rtt, sample.rtt);
    // A packet that gives no rate still counts: its zero enters the filter.
    if (!sample.state.is_app_limited || sample.bandwidth > BandwidthEstimate()) {
      max_bandwidth_.Update(sample.bandwidth, round_trip_count_);
    }
  }
  if (sample_min_rtt == Duration::max()) return false;
  const bool expired = min_rtt_ > Duration{0} && now > min_rtt_timestamp_ + kV1MinRttExpiry;
  if (expired || sample_min_rtt < min_rtt_ || min_rtt_ == Duration{0}) {
    min_rtt_ = sample_min_rtt;
    min_rtt_timestamp_ = now;
  }
  return expired;
}

uint64_t BbrV1Sender::UpdateAckAggregationBytes(Clock::time_point now, uint64_t newly_acked) {
  const uint64_t expected =
      BytesFromBandwidthAndTime(max_bandwidth_.GetBest(), now - aggregation_epoch_start_time_);
  if (aggregation_epoch_bytes_ <= expected) {
    aggregation_epoch_bytes_ = newly_acked;
    aggregation_epoch_start_time_ = now;
    return 0;
  }
  aggregation_epoch_bytes_ += newly_acked;
  max_ack_height_.Update(aggregation_epoch_bytes_ - expected, round_trip_count_);
  return aggregation_epoch_bytes_ - expected;
}

void BbrV1Sender::UpdateGainCyclePhase(Clock::time_point now, uint64_t prior_in_flight,
                                       bool has_losses) {
  bool advance = now - last_cycle_start_ > GetMinRtt();
  if (pacing_gain_ > 1 && !has_losses &&
      prior_in_flight < GetTargetCongestionWindow(pacing_gain_)) {
    advance = false;
  }
  if (pacing_gain_ < 1 && bytes_in_flight_ <= GetTargetCongestionWindow(1)) advance = true;
  if (!advance) return;
  cycle_current_offset_ = (cycle_current_offset_ + 1) % static_cast<int>(kV1PacingGainCycle.size());
  last_cycle_start_ = now;
  pacing_gain_ = kV1PacingGainCycle[static_cast<size_t>(cycle_current_offset_)];
}

void BbrV1Sender::CheckIfFullBandwidthReached() {
  if (last_sample_is_app_limited_) return;
  const uint64_t estimate = BandwidthEstimate();
  if (estimate >= static_cast<uint64_t>(static_cast<double>(bandwidth_at_last_round_) *
                                        kV1StartupGrowthTarget)) {
    bandwidth_at_last_round_ = estimate;
    rounds_without_bandwidth_gain_ = 0;
    return;
  }
  if (++rounds_without_bandwidth_gain_ >= num_startup_rtts_) is_at_full_bandwidth_ = true;
}

void BbrV1Sender::EnterProbeBandwidthMode(Clock::time_point now) {
  mode_ = BbrMode::kProbeBw;
  congestion_window_gain_ = congestion_window_gain_const_;
  // Never the 0.75 phase first.
  const uint64_t draw = random_() >> 1;
  int offset = static_cast<int>(draw % (kV1PacingGainCycle.size() - 1));
  if (offset != 0) ++offset;
  cycle_current_offset_ = offset;
  last_cycle_start_ = now;
  pacing_gain_ = kV1PacingGainCycle[static_cast<size_t>(offset)];
}

void BbrV1Sender::MaybeExitStartupOrDrain(Clock::time_point now) {
  if (mode_ == BbrMode::kStartup && is_at_full_bandwidth_) {
    mode_ = BbrMode::kDrain;
    pacing_gain_ = drain_gain_;
    congestion_window_gain_ = high_cwnd_gain_;
  }
  if (mode_ == BbrMode::kDrain && bytes_in_flight_ <= GetTargetCongestionWindow(1)) {
    EnterProbeBandwidthMode(now);
  }
}

void BbrV1Sender::MaybeEnterOrExitProbeRtt(Clock::time_point now, bool round_start,
                                           bool min_rtt_expired) {
  if (min_rtt_expired && !exiting_quiescence_ && mode_ != BbrMode::kProbeRtt) {
    mode_ = BbrMode::kProbeRtt;
    pacing_gain_ = 1;
    probe_rtt_exit_.Reset();
  }
  if (mode_ == BbrMode::kProbeRtt) {
    sampler_.OnAppLimited();
    if (probe_rtt_exit_.Update(now, round_start, bytes_in_flight_,
                               MinCongestionWindow() + max_datagram_size_)) {
      min_rtt_timestamp_ = now;
      if (!is_at_full_bandwidth_) {
        mode_ = BbrMode::kStartup;
        pacing_gain_ = high_gain_;
        congestion_window_gain_ = high_cwnd_gain_;
      } else {
        EnterProbeBandwidthMode(now);
      }
    }
  }
  exiting_quiescence_ = false;
}

void BbrV1Sender::CalculateCongestionWindow(uint64_t bytes_acked, uint64_t) {
  if (mode_ == BbrMode::kProbeRtt) return;
  uint64_t target = GetTargetCongestionWindow(congestion_window_gain_);
  if (is_at_full_bandwidth_) {
    target += max_ack_height_.GetBest();
    congestion_window_ = std::min(target, congestion_window_ + bytes_acked);
  } else if (congestion_window_ < target ||
             sampler_.TotalBytesAcked() < initial_congestion_window_) {
    congestion_window_ += bytes_acked;
  }
  congestion_window_ = std::max(congestion_window_, MinCongestionWindow());
  congestion_window_ = std::min(congestion_window_, MaxCongestionWindow());
}

void BbrV1Sender::CalculateRecoveryWindow(uint64_t bytes_acked, uint64_t bytes_lost) {
  if (!InRecovery()) return;
  recovery_window_ =
      BbrRecoveryWindow(recovery_window_, recovery_state_, bytes_in_flight_, bytes_acked,
                        bytes_lost, max_datagram_size_, MinCongestionWindow());
}

void BbrV1Sender::SetMaxDatagramSize(uint64_t bytes) {
  if (bytes < max_datagram_size_) ThrowDecreasedDatagramSize(max_datagram_size_, bytes);
  if (congestion_window_ == MinCongestionWindow()) congestion_window_ = kV1MinWindowPackets * bytes;
  max_datagram_size_ = bytes;
  pacer_.SetMaxDatagramSize(bytes);
}

}  // namespace tarsel::transport::quic
