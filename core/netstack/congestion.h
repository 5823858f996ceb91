#pragma once
// Congestion control of one TCP connection, behind one interface so that a connection can use
// another algorithm: CUBIC (RFC 9438, the default), NewReno (RFC 5681, RFC 6582), or BBR and
// BBRv3, which model the path from each segment and pace (packet_congestion.h).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace tarsel::netstack {

class SackScoreboard;

enum class CongestionControl { kCubic, kNewReno, kBbr, kBbr3 };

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

  // --- segment by segment, for the controllers that model the path; the window-based ones
  // need none of it ---
  // Payload [seq, seq + length) left at `now`, sent for the first time or again.
  virtual void OnSegmentSent(uint32_t, uint32_t, Clock::time_point) {}
  // After each acknowledgement: every byte below `una` arrived, and so did the SACKed ones; the
  // unSACKed ones below `lost_below` count as lost.
  virtual void OnAcknowledgement(uint32_t, const SackScoreboard&, uint32_t, Clock::time_point) {}
  // When the next segment may leave: nothing (or a time not after `now`) lets it go now.
  virtual std::optional<Clock::time_point> NextSendTime(Clock::time_point) const {
    return std::nullopt;
  }
  // The most payload one packet may carry now, so that one large offloaded packet does not
  // outrun the pacing.
  virtual size_t SendQuantum(Clock::time_point) const { return SIZE_MAX; }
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
