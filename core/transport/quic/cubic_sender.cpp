/*
 * Sizes the congestion window for a QUIC sender, on a cubic curve or by Reno-style steps, and
 * supplies the pacer's rate. Sent packets charge the pacer and record the newest packet number.
 * Acknowledgements grow the window through MaybeIncreaseCwnd, but only outside recovery and only
 * when the window is what holds sending back. A loss cuts the window at most once per flight and
 * makes the curve start a new epoch at the next growing acknowledgement.
 */
#include "transport/quic/cubic_sender.h"

#include <algorithm>
#include <cmath>

namespace tarsel::transport::quic {

namespace {
constexpr uint64_t kCurveDatagram = 1280;
constexpr float kBeta = 0.7f;
constexpr float kBetaLastMax = 0.85f;
constexpr float kAlpha = 3.0f * (1.0f - kBeta) / (1.0f + kBeta);
constexpr double kRenoBeta = 0.7;
// Inverse of kWindowDeltaFactor: one turns a byte gap into a cubed time, the other a cubed time
// into bytes. Both must keep the same constants, or the curve would miss its origin point.
constexpr uint64_t kCubeFactor = (uint64_t{1} << 40) / 410 / kCurveDatagram;
constexpr uint64_t kWindowDeltaFactor = 410 * kCurveDatagram;
constexpr uint64_t kCubicMaxWindowPackets = 20000;
constexpr uint64_t kBurstAllowancePackets = 3;
constexpr uint32_t kHybridSamplesPerRound = 8;
constexpr int64_t kHybridMinThresholdMicros = 4000;
constexpr int64_t kHybridMaxThresholdMicros = 16000;
constexpr uint64_t kHybridLowWindowPackets = 16;
constexpr uint64_t kCubicInitialPacerDatagram = 1252;
}  // namespace

void CubicCurve::Reset() {
  *this = CubicCurve{};
}

// A loss before the window regained its former maximum lowers the remembered maximum below the
// current window, so the next plateau comes earlier. With a maximum of 100000 and a loss at 80000,
// about 68000 is remembered and about 56000 returned.
uint64_t CubicCurve::CongestionWindowAfterPacketLoss(uint64_t window) {
  if (window + kCurveDatagram < last_max_window_) {
    last_max_window_ = static_cast<uint64_t>(kBetaLastMax * static_cast<float>(window));
  } else {
    last_max_window_ = window;
  }
  // A zero epoch makes the next acknowledgement measure the curve afresh from the reduced window.
  epoch_ = {};
  return static_cast<uint64_t>(kBeta * static_cast<float>(window));
}

uint64_t CubicCurve::CongestionWindowAfterAck(uint64_t acked, uint64_t window, Duration min_rtt,
                                              Clock::time_point event_time) {
  acked_bytes_count_ += acked;
  if (epoch_ == Clock::time_point{}) {
    epoch_ = event_time;
    acked_bytes_count_ = acked;
    estimated_tcp_window_ = window;
    // Growth aims back at the old maximum. From 70000 towards 100000 the time to the origin is
    // about 3975 units of 1/1024 s, or 3.9 s.
    if (last_max_window_ > window) {
      time_to_origin_point_ = static_cast<uint32_t>(
          std::cbrt(static_cast<double>(kCubeFactor * (last_max_window_ - window))));
      origin_point_window_ = last_max_window_;
    } else {
      time_to_origin_point_ = 0;
      origin_point_window_ = window;
    }
  }
  // Elapsed time in 1/1024 s, counted one minimum RTT ahead.
  const int64_t t = (event_time + min_rtt - epoch_).count() / 1000 * 1024 / 1'000'000;
  const int64_t offset = std::abs(static_cast<int64_t>(time_to_origin_point_) - t);
  const auto cube =
      static_cast<uint64_t>(offset) * static_cast<uint64_t>(offset) * static_cast<uint64_t>(offset);
  const auto delta = static_cast<int64_t>((kWindowDeltaFactor * cube) >> 40);
  // Below the origin point the curve flattens as it nears it; past it, growth speeds up again.
  int64_t target =
      static_cast<int64_t>(origin_point_window_) + (t > time_to_origin_point_ ? delta : -delta);

  const uint64_t a = acked_bytes_count_;
  estimated_tcp_window_ +=
      static_cast<uint64_t>(static_cast<float>(a) * kAlpha * static_cast<float>(kCurveDatagram) /
                            static_cast<float>(estimated_tcp_window_));
  acked_bytes_count_ = 0;
  // At most half the acknowledged bytes per acknowledgement.
  target = std::min(target, static_cast<int64_t>(window + a / 2));
  last_target_window_ = static_cast<uint64_t>(std::max<int64_t>(target, 0));
  // The Reno-like estimate is a floor that the half-of-acknowledged cap does not limit. It starts
  // at the epoch's window, so the result never falls below that.
  return std::max(static_cast<uint64_t>(std::max<int64_t>(target, 0)), estimated_tcp_window_);
}

bool HybridSlowStart::ShouldExitSlowStart(Duration latest_rtt, Duration min_rtt,
                                          uint64_t window_packets) {
  if (!started_) {
    end_packet_number_ = last_sent_packet_number_;
    current_min_rtt_ = Duration{0};
    rtt_sample_count_ = 0;
    started_ = true;
  }
  if (hystart_found_) return true;
  ++rtt_sample_count_;
  if (rtt_sample_count_ <= kHybridSamplesPerRound &&
      (current_min_rtt_ == Duration{0} || current_min_rtt_ > latest_rtt)) {
    current_min_rtt_ = latest_rtt;
  }
  // Judged once per round, on the lowest of the first eight samples. With a minimum RTT of 80 ms
  // the threshold is 10 ms, so that sample must exceed 90 ms.
  if (rtt_sample_count_ == kHybridSamplesPerRound) {
    const int64_t threshold_us = std::clamp(min_rtt.count() / 1000 / 8, kHybridMinThresholdMicros,
                                            kHybridMaxThresholdMicros);
    if (current_min_rtt_ > min_rtt + std::chrono::microseconds(threshold_us)) hystart_found_ = true;
  }
  return window_packets >= kHybridLowWindowPackets && hystart_found_;
}

// The pacer runs a quarter above the estimated bandwidth, converted from bits to bytes. Its
// callback holds this object's address, so the sender must not move.
CubicSender::CubicSender(bool reno, uint64_t max_datagram_size, uint64_t initial_window,
                         uint64_t /*max_window: the ceiling is kCubicMaxWindowPackets*/)
    : pacer_([this] { return BandwidthEstimate() / 8 * 5 / 4; }, std::chrono::milliseconds(2),
             kCubicInitialPacerDatagram, static_cast<int64_t>(10 * kCubicInitialPacerDatagram),
             Pacer::Rounding::kFloat),
      reno_(reno),
      window_(initial_window),
      max_datagram_size_(max_datagram_size) {}

uint64_t CubicSender::BandwidthEstimate() const {
  const Duration srtt = SmoothedRtt(rtt_);
  if (srtt <= Duration{0}) return kInfiniteBandwidth;
  return window_ * 1'000'000'000 / static_cast<uint64_t>(srtt.count()) * 8;
}

bool CubicSender::InRecovery() const {
  // Recovery lasts until a packet sent after the last cutback is acknowledged; -1 means nothing
  // was acknowledged yet.
  return largest_acked_ != -1 && largest_acked_ <= largest_sent_at_last_cutback_;
}

void CubicSender::OnPacketSent(Clock::time_point sent, uint64_t, int64_t packet_number,
                               uint64_t bytes, bool retransmittable) {
  pacer_.SentPacket(sent, bytes);
  if (!retransmittable) return;
  largest_sent_ = packet_number;
  hybrid_slow_start_.OnPacketSent(packet_number);
}

void CubicSender::MaybeExitSlowStart() {
  if (InSlowStart() && hybrid_slow_start_.ShouldExitSlowStart(LatestRtt(rtt_), MinRtt(rtt_),
                                                              window_ / max_datagram_size_)) {
    slow_start_threshold_ = window_;
  }
}

void CubicSender::OnPacketAcked(int64_t packet_number, uint64_t bytes, uint64_t prior_in_flight,
                                Clock::time_point event_time) {
  // Must precede the recovery test, so the acknowledgement that ends recovery can already grow the
  // window.
  largest_acked_ = std::max(largest_acked_, packet_number);
  if (InRecovery()) return;
  MaybeIncreaseCwnd(bytes, prior_in_flight, event_time);
  if (InSlowStart() && hybrid_slow_start_.IsEndOfRound(packet_number)) {
    hybrid_slow_start_.Restart();
  }
}

bool CubicSender::IsCwndLimited(uint64_t prior_in_flight) const {
  // Also keeps the unsigned subtraction below from wrapping.
  if (prior_in_flight >= window_) return true;
  const uint64_t available = window_ - prior_in_flight;
  const bool slow_start_limited = InSlowStart() && prior_in_flight > window_ / 2;
  return slow_start_limited || available <= kBurstAllowancePackets * max_datagram_size_;
}

void CubicSender::MaybeIncreaseCwnd(uint64_t acked_bytes, uint64_t prior_in_flight,
                                    Clock::time_point event_time) {
  if (!IsCwndLimited(prior_in_flight)) {
    cubic_.OnApplicationLimited();
    return;
  }
  const uint64_t ceiling = kCubicMaxWindowPackets * max_datagram_size_;
  if (window_ >= ceiling) return;
  if (InSlowStart()) {
    window_ += max_datagram_size_;
    return;
  }
  if (reno_) {
    ++num_acked_packets_;
    // One datagram per window of acknowledged packets: at 12800 bytes and 1280-byte datagrams,
    // every tenth acknowledgement.
    if (num_acked_packets_ >= window_ / max_datagram_size_) {
      window_ += max_datagram_size_;
      num_acked_packets_ = 0;
    }
    return;
  }
  window_ = std::min(
      ceiling, cubic_.CongestionWindowAfterAck(acked_bytes, window_, MinRtt(rtt_), event_time));
}

void CubicSender::OnCongestionEvent(int64_t packet_number, uint64_t, uint64_t) {
  // Losses from the flight already answered by a cut are ignored. If packet 50 was the newest at
  // the cut, losing 48 changes nothing, while losing 51 cuts again.
  if (packet_number <= largest_sent_at_last_cutback_) return;
  // Read before the window and threshold change below.
  last_cutback_exited_slow_start_ = InSlowStart();
  if (reno_) {
    window_ = static_cast<uint64_t>(static_cast<double>(window_) * kRenoBeta);
  } else {
    window_ = cubic_.CongestionWindowAfterPacketLoss(window_);
  }
  window_ = std::max(window_, 2 * max_datagram_size_);
  slow_start_threshold_ = window_;
  largest_sent_at_last_cutback_ = largest_sent_;
  num_acked_packets_ = 0;
}

void CubicSender::SetMaxDatagramSize(uint64_t bytes) {
  if (bytes < max_datagram_size_) ThrowDecreasedDatagramSize(max_datagram_size_, bytes);
  // A window at the two-datagram floor moves to the new floor, as from 2560 to 2904 when 1280
  // becomes 1452. The test needs the old size, so it comes before the assignment.
  if (window_ == 2 * max_datagram_size_) window_ = 2 * bytes;
  max_datagram_size_ = bytes;
  pacer_.SetMaxDatagramSize(bytes);
}

}  // namespace tarsel::transport::quic
