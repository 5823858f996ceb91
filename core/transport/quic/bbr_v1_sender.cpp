#include "transport/quic/bbr_v1_sender.h"

#include <algorithm>

namespace tarsel::transport::quic {

namespace {
constexpr int64_t kV1BandwidthWindowRounds =
    static_cast<int64_t>(congestion::BbrClassicSender::kPacingGainCycle.size()) + 2;
constexpr double kV1HighGain = 2.77;
constexpr Duration kV1DefaultMinRtt = std::chrono::milliseconds(100);
constexpr uint64_t kV1MinWindowPackets = 4;
constexpr uint64_t kV1MaxWindowPackets = 10000;
constexpr uint64_t kV1InitialPacerDatagram = 1252;
}  // namespace

BbrV1Sender::BbrV1Sender(uint64_t max_datagram_size, uint64_t initial_window,
                         uint64_t initial_recovery_window)
    : BbrClassicSender(
          Pacer([this] { return BandwidthEstimate() / 8 * 5 / 4; }, std::chrono::milliseconds(2),
                kV1InitialPacerDatagram, static_cast<int64_t>(10 * kV1InitialPacerDatagram),
                Pacer::Rounding::kFloat),
          kV1BandwidthWindowRounds, max_datagram_size, initial_window, initial_recovery_window),
      max_bandwidth_(kV1BandwidthWindowRounds,
                     WindowedFilter<uint64_t, MaxBandwidth>::Unset::kZeroTime),
      max_ack_height_(kV1BandwidthWindowRounds,
                      WindowedFilter<uint64_t, MaxBandwidth>::Unset::kZeroTime) {
  // This sender starts at gain 1 (it enters STARTUP's gains only after PROBE_RTT) and counts
  // packets and recovery from 0.
  high_gain_ = kV1HighGain;
  high_cwnd_gain_ = kV1HighGain;
  drain_gain_ = 1.0 / kV1HighGain;
  last_sent_packet_ = 0;
  end_recovery_at_ = 0;
}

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

uint64_t BbrV1Sender::ProbeRttFloor() const {
  return MinCongestionWindow() + max_datagram_size_;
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
  if (bytes_in_flight == 0 && sampler_.IsAppLimited()) exiting_quiescence_ = true;
  if (aggregation_epoch_start_time_ == Clock::time_point{}) aggregation_epoch_start_time_ = sent;
  BbrSenderBase::OnPacketSent(sent, bytes_in_flight, packet_number, bytes, retransmittable);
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
    if (has_losses) end_recovery_at_ = last_sent_packet_;
    if (AdvanceBbrRecovery(recovery_state_, has_losses, round_start,
                           end_recovery_at_ < last_sent_packet_)) {
      recovery_window_ = 0;
      current_round_trip_end_ = last_sent_packet_;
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
  return UpdateMinRtt(now, sample_min_rtt);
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

void BbrV1Sender::CheckIfFullBandwidthReached() {
  if (last_sample_is_app_limited_ || StartupBandwidthGrew(BandwidthEstimate())) return;
  if (rounds_without_bandwidth_gain_ >= num_startup_rtts_) is_at_full_bandwidth_ = true;
}

void BbrV1Sender::CalculateCongestionWindow(uint64_t bytes_acked, uint64_t) {
  if (mode_ == BbrMode::kProbeRtt) return;
  uint64_t target = GetTargetCongestionWindow(congestion_window_gain_);
  if (is_at_full_bandwidth_) target += max_ack_height_.GetBest();
  MoveCongestionWindow(target, bytes_acked, MaxCongestionWindow());
}

void BbrV1Sender::SetMaxDatagramSize(uint64_t bytes) {
  if (bytes < max_datagram_size_) ThrowDecreasedDatagramSize(max_datagram_size_, bytes);
  if (congestion_window_ == MinCongestionWindow()) congestion_window_ = kV1MinWindowPackets * bytes;
  max_datagram_size_ = bytes;
  pacer_.SetMaxDatagramSize(bytes);
}

}  // namespace tarsel::transport::quic
