/*
 * Sizes a congestion window in bytes from acks and losses. A reduction records the newest sent
 * packet number, and acks or losses up to that number then change nothing, so OnPacketSent must
 * have recorded a packet before its loss is reported.
 */
#include "transport/quic/new_reno.h"

#include <algorithm>

namespace tarsel::transport::quic {

namespace {
constexpr uint64_t kInitialPackets = 32;
constexpr uint64_t kMaximumPackets = 20000;
}  // namespace

NewReno::NewReno(uint64_t max_datagram_size)
    : datagram_(max_datagram_size), window_(kInitialPackets * max_datagram_size) {}

void NewReno::OnPacketAcked(int64_t packet_number, uint64_t bytes, uint64_t, Clock::time_point) {
  if (packet_number <= recovery_end_) return;
  const uint64_t ceiling = kMaximumPackets * datagram_;
  if (InSlowStart()) {
    window_ = std::min(ceiling, window_ + bytes);
    return;
  }
  acked_in_round_ += bytes;
  if (acked_in_round_ >= window_) {
    // Subtracting before the growth keeps surplus bytes: 12000 acked against a window of 10000
    // leaves 2000 for the next step.
    acked_in_round_ -= window_;
    window_ = std::min(ceiling, window_ + datagram_);
  }
}

void NewReno::OnCongestionEvent(int64_t packet_number, uint64_t, uint64_t) {
  if (packet_number <= recovery_end_) return;
  recovery_end_ = largest_sent_;
  window_ = std::max(MinimumWindow(), window_ / 2);
  threshold_ = window_;
  acked_in_round_ = 0;
}

void NewReno::SetMaxDatagramSize(uint64_t bytes) {
  if (bytes <= datagram_) return;
  datagram_ = bytes;
  window_ = std::max(window_, MinimumWindow());
}

}  // namespace tarsel::transport::quic
