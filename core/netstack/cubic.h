#pragma once
// CUBIC congestion control (RFC 9438): after a loss the window drops to 0.7 of its size and
// then grows as a cubic function of the time since, quickly back towards the size where the
// loss happened, slowly around it, and faster again beyond it. On paths with a short round
// trip, such as the device's peers on this machine, it grows at least as fast as Reno would
// (the Reno-friendly estimate).
#include <optional>

#include "netstack/congestion.h"

namespace tarsel::netstack {

class Cubic : public CongestionController {
 public:
  explicit Cubic(uint32_t mss);

  void OnAck(uint32_t acked, Clock::time_point now, std::chrono::microseconds srtt) override;
  void OnFastRetransmit(uint32_t in_flight) override;
  void OnDuplicateAckInRecovery() override { cwnd_ += mss_; }
  void OnRecoveryEnd() override { cwnd_ = ssthresh_; }
  void OnRetransmitTimeout(uint32_t in_flight) override;
  uint32_t Window() const override { return static_cast<uint32_t>(cwnd_); }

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

}  // namespace tarsel::netstack
