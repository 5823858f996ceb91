#pragma once
// NewReno: slow start, then one datagram more per window of acknowledged bytes; a loss halves
// the window, never below two datagrams.
//
// QUIC drives it packet by packet (it is a connection's default controller): a loss of a packet
// sent before the last reduction belongs to that reduction and does not count again.
//
// TCP drives it as a byte stream that runs its own recovery (RFC 5681, RFC 6582): the window
// halves from the bytes in flight, grows by a segment for each duplicate acknowledgement during
// recovery and returns to the threshold when recovery ends. One TCP acknowledgement may cover
// many segments, so slow start counts at most one segment of it (RFC 3465 with L = 1 SMSS).
#include <cstdint>

#include "congestion/congestion_controller.h"

namespace tarsel::congestion {

class NewReno final : public CongestionController {
 public:
  // The window starts at `initial_window` bytes and grows to at most `max_window_datagrams`
  // datagrams of `datagram` bytes.
  NewReno(uint64_t datagram, uint64_t initial_window, uint64_t max_window_datagrams);

  // No pacer: the window alone limits sending.
  uint64_t GetCongestionWindow() const override { return window_; }
  bool InRecovery() const override { return false; }
  bool InSlowStart() const override { return window_ < threshold_; }

  // Packet by packet.
  void OnPacketSent(Clock::time_point, uint64_t, int64_t packet_number, uint64_t, bool) override {
    largest_sent_ = packet_number;
  }
  void OnPacketAcked(int64_t packet_number, uint64_t bytes, uint64_t prior_in_flight,
                     Clock::time_point event_time) override;
  void OnCongestionEvent(int64_t packet_number, uint64_t lost_bytes,
                         uint64_t prior_in_flight) override;
  void SetMaxDatagramSize(uint64_t bytes) override;

  // A byte stream.
  void OnAck(uint64_t acked_bytes, Clock::time_point now, std::chrono::microseconds srtt) override;
  void OnFastRetransmit(uint64_t bytes_in_flight) override;
  void OnDuplicateAckInRecovery() override { window_ += datagram_; }
  void OnRecoveryEnd() override { window_ = threshold_; }
  void OnStreamTimeout(uint64_t bytes_in_flight) override;

 private:
  uint64_t MinimumWindow() const { return 2 * datagram_; }
  // Slow start by `slow_start_bytes`, or one datagram per window of `acked` bytes after it.
  void Grow(uint64_t slow_start_bytes, uint64_t acked);

  uint64_t datagram_;
  uint64_t max_window_datagrams_;
  uint64_t window_;
  uint64_t threshold_ = UINT64_MAX;
  uint64_t acked_in_round_ = 0;
  int64_t largest_sent_ = -1;
  // Losses of packets numbered up to this belong to the reduction already made.
  int64_t recovery_end_ = -1;
};

}  // namespace tarsel::congestion
