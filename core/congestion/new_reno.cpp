#include "congestion/new_reno.h"

#include <algorithm>

namespace tarsel::congestion {

NewReno::NewReno(uint64_t datagram, uint64_t initial_window, uint64_t max_window_datagrams)
    : datagram_(datagram), max_window_datagrams_(max_window_datagrams), window_(initial_window) {}

void NewReno::Grow(uint64_t slow_start_bytes, uint64_t acked) {
  const uint64_t ceiling = max_window_datagrams_ * datagram_;
  if (InSlowStart()) {
    window_ = std::min(ceiling, window_ + slow_start_bytes);
    return;
  }
  acked_in_round_ += acked;
  if (acked_in_round_ >= window_) {
    acked_in_round_ -= window_;
    window_ = std::min(ceiling, window_ + datagram_);
  }
}

void NewReno::OnPacketAcked(int64_t packet_number, uint64_t bytes, uint64_t, Clock::time_point) {
  if (packet_number <= recovery_end_) return;
  Grow(bytes, bytes);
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

void NewReno::OnAck(uint64_t acked_bytes, Clock::time_point, std::chrono::microseconds) {
  Grow(std::min(acked_bytes, datagram_), acked_bytes);
}

void NewReno::OnFastRetransmit(uint64_t bytes_in_flight) {
  // The count towards the next datagram carries over the recovery.
  threshold_ = std::max(bytes_in_flight / 2, MinimumWindow());
  window_ = threshold_;
}

void NewReno::OnStreamTimeout(uint64_t bytes_in_flight) {
  threshold_ = std::max(bytes_in_flight / 2, MinimumWindow());
  window_ = datagram_;
  acked_in_round_ = 0;
}

}  // namespace tarsel::congestion
