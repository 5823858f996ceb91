#pragma once
// Congestion control of one TCP connection, behind one interface so that a connection can use
// another algorithm: CUBIC (RFC 9438, the default) or NewReno (RFC 5681, RFC 6582).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

namespace tarsel::netstack {

enum class CongestionControl { kCubic, kNewReno };

class CongestionController {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~CongestionController() = default;
  // New bytes acknowledged outside of loss recovery, at `now`, with the smoothed round-trip
  // time (zero before the first sample).
  virtual void OnAck(uint32_t acked_bytes, Clock::time_point now,
                     std::chrono::microseconds srtt) = 0;
  // Loss found by duplicate acknowledgements or SACK: the window shrinks for the recovery that
  // starts with `in_flight` bytes outstanding.
  virtual void OnFastRetransmit(uint32_t in_flight) = 0;
  // Recovery without SACK: a duplicate acknowledgement, the three that started it included,
  // says one more segment left the network, so the window lets one more go (RFC 6582). With
  // SACK the sender counts what is in the network itself and does not call this.
  virtual void OnDuplicateAckInRecovery() = 0;
  // Recovery ended: every segment outstanding when it began is acknowledged.
  virtual void OnRecoveryEnd() = 0;
  virtual void OnRetransmitTimeout(uint32_t in_flight) = 0;
  // Bytes the sender may have outstanding.
  virtual uint32_t Window() const = 0;
};

class NewReno : public CongestionController {
 public:
  explicit NewReno(uint32_t mss)
      : mss_(mss), cwnd_(std::min(10 * mss, std::max(2 * mss, 14600u))) {}

  void OnAck(uint32_t acked, Clock::time_point, std::chrono::microseconds) override {
    if (cwnd_ < ssthresh_) {
      cwnd_ += std::min(acked, mss_);  // slow start, RFC 3465 with L = 1 MSS
    } else {
      acked_in_avoidance_ += acked;
      if (acked_in_avoidance_ >= cwnd_) {
        acked_in_avoidance_ -= cwnd_;
        cwnd_ += mss_;
      }
    }
  }
  void OnFastRetransmit(uint32_t in_flight) override {
    ssthresh_ = std::max(in_flight / 2, 2 * mss_);
    cwnd_ = ssthresh_;
  }
  void OnDuplicateAckInRecovery() override { cwnd_ += mss_; }
  void OnRecoveryEnd() override { cwnd_ = ssthresh_; }
  void OnRetransmitTimeout(uint32_t in_flight) override {
    ssthresh_ = std::max(in_flight / 2, 2 * mss_);
    cwnd_ = mss_;
    acked_in_avoidance_ = 0;
  }
  uint32_t Window() const override { return cwnd_; }

 private:
  uint32_t mss_;
  uint32_t cwnd_;
  uint32_t ssthresh_ = UINT32_MAX;
  uint32_t acked_in_avoidance_ = 0;
};

std::unique_ptr<CongestionController> MakeCongestionController(CongestionControl kind,
                                                               uint32_t mss);

}  // namespace tarsel::netstack
