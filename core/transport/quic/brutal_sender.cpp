#include "transport/quic/brutal_sender.h"

#include <algorithm>

namespace tarsel::transport::quic {

namespace {
constexpr uint64_t kNoRttWindow = 10240;
constexpr uint64_t kMinSampleCount = 50;
constexpr double kMinAckRate = 0.8;

uint64_t InitialDatagram(BrutalSender::Flavour flavour) {
  return flavour == BrutalSender::Flavour::kHysteria ? 1252 : 1280;
}

double Seconds(Duration d) {
  const int64_t whole = d.count() / 1'000'000'000;
  return static_cast<double>(whole) + static_cast<double>(d.count() - whole * 1'000'000'000) / 1e9;
}
}  // namespace

BrutalSender::BrutalSender(Flavour flavour, uint64_t bytes_per_second)
    : flavour_(flavour),
      bps_(bytes_per_second),
      max_datagram_size_(InitialDatagram(flavour)),
      pacer_([this] { return PacingRate(); },
             flavour == Flavour::kHysteria ? std::chrono::milliseconds(2)
                                           : std::chrono::milliseconds(4),
             InitialDatagram(flavour), static_cast<int64_t>(10 * InitialDatagram(flavour)),
             flavour == Flavour::kHysteria ? Pacer::Rounding::kFloat : Pacer::Rounding::kInteger) {}

uint64_t BrutalSender::PacingRate() const {
  return static_cast<uint64_t>(static_cast<double>(bps_) / ack_rate_);
}

uint64_t BrutalSender::GetCongestionWindow() const {
  if (flavour_ == Flavour::kHysteria) {
    const Duration rtt = std::max(LatestRtt(rtt_), SmoothedRtt(rtt_));
    if (rtt <= Duration{0}) return kNoRttWindow;
    return static_cast<uint64_t>(1.5 * Seconds(rtt) * static_cast<double>(bps_) / ack_rate_);
  }
  const Duration rtt = SmoothedRtt(rtt_);
  if (rtt <= Duration{0}) return kNoRttWindow;
  const auto window =
      static_cast<uint64_t>(2.0 * static_cast<double>(bps_) * Seconds(rtt) / ack_rate_);
  return std::max(window, max_datagram_size_);
}

bool BrutalSender::CanSend(uint64_t bytes_in_flight) const {
  const uint64_t window = GetCongestionWindow();
  return flavour_ == Flavour::kHysteria ? bytes_in_flight < window : bytes_in_flight <= window;
}

bool BrutalSender::HasPacingBudget(Clock::time_point now) const {
  return pacer_.Budget(now) >= static_cast<int64_t>(max_datagram_size_);
}

void BrutalSender::OnCongestionEventEx(uint64_t, Clock::time_point event_time,
                                       const std::vector<AckedPacketInfo>& acked,
                                       const std::vector<LostPacketInfo>& lost) {
  const int64_t second = event_time.time_since_epoch().count() / 1'000'000'000;
  Slot& slot = slots_[static_cast<size_t>(second % 5)];
  if (slot.second == second) {
    slot.acked += acked.size();
    slot.lost += lost.size();
  } else {
    slot = {second, acked.size(), lost.size()};
  }
  uint64_t acked_count = 0;
  uint64_t lost_count = 0;
  for (const Slot& s : slots_) {
    if (s.second < second - 5) continue;
    acked_count += s.acked;
    lost_count += s.lost;
  }
  if (acked_count + lost_count < kMinSampleCount) {
    ack_rate_ = 1.0;
    return;
  }
  ack_rate_ = std::max(kMinAckRate, static_cast<double>(acked_count) /
                                        static_cast<double>(acked_count + lost_count));
}

void BrutalSender::SetMaxDatagramSize(uint64_t bytes) {
  max_datagram_size_ = bytes;
  pacer_.SetMaxDatagramSize(bytes);
}

}  // namespace tarsel::transport::quic
