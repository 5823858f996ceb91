#pragma once
// CUBIC congestion control for a byte stream that runs its own loss recovery, TCP's (RFC 9438):
// after a loss the window drops to 0.7 of its size and then grows as a cubic function of the
// time since, quickly back towards the size where the loss happened, slowly around it, and
// faster again beyond it. On paths with a short round trip, such as the device's peers on this
// machine, it grows at least as fast as Reno would (the Reno-friendly estimate).
//
// QUIC's "cubic" is quic/cubic_sender: the same curve in fixed point, with hybrid slow start
// and pacing, whose window sequences its peers' tests pin down.
#include <optional>

#include "congestion/congestion_controller.h"

namespace tarsel::congestion {

class Cubic final : public CongestionController {
 public:
  // Segments of `mss` bytes; the window starts at `initial_window` bytes.
  Cubic(uint32_t mss, uint32_t initial_window);

  // No pacer: the window alone limits sending.
  uint64_t GetCongestionWindow() const override { return static_cast<uint64_t>(cwnd_); }
  // The stream keeps its recovery itself.
  bool InRecovery() const override { return false; }
  bool InSlowStart() const override { return cwnd_ < ssthresh_; }

  void OnAck(uint64_t acked, Clock::time_point now, std::chrono::microseconds srtt) override;
  void OnFastRetransmit(uint64_t bytes_in_flight) override;
  void OnDuplicateAckInRecovery() override { cwnd_ += mss_; }
  void OnRecoveryEnd() override { cwnd_ = ssthresh_; }
  void OnStreamTimeout(uint64_t bytes_in_flight) override;

 private:
  // Shrinks the window after a loss and starts a new growth epoch at the next acknowledgement.
  void OnCongestion();
  // The cubic window (bytes) `t` seconds into the epoch.
  double CubicWindow(double t) const;

  double mss_;
  double cwnd_;
  double ssthresh_;
  double w_max_ = 0;  // window at the last loss (bytes)
  double k_ = 0;      // seconds from the epoch's start until the cubic window reaches w_max_
  double w_est_ = 0;  // the window Reno would have
  std::optional<Clock::time_point> epoch_start_;
};

}  // namespace tarsel::congestion
