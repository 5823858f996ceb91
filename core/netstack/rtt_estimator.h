#pragma once
// The retransmission timer of RFC 6298: smoothed round-trip time, its variation, and the
// timeout with exponential back-off. The minimum is 200 ms rather than the RFC's 1 s (which
// section 2.4 allows): the device's peers are on this machine, and a whole second of silence
// after each lost segment would be the dominant cost of a loss.
#include <algorithm>
#include <chrono>

namespace tarsel::netstack {

class RttEstimator {
 public:
  using Duration = std::chrono::microseconds;
  static constexpr Duration kInitial = std::chrono::seconds(1);
  static constexpr Duration kMin = std::chrono::milliseconds(200);
  static constexpr Duration kMax = std::chrono::seconds(60);
  static constexpr Duration kGranularity = std::chrono::milliseconds(1);

  void AddSample(Duration r) {
    if (!has_sample_) {
      srtt_ = r;
      rttvar_ = r / 2;
      has_sample_ = true;
    } else {
      const Duration diff = srtt_ > r ? srtt_ - r : r - srtt_;
      rttvar_ = (rttvar_ * 3 + diff) / 4;
      srtt_ = (srtt_ * 7 + r) / 8;
    }
    rto_ = std::clamp(srtt_ + std::max(kGranularity, rttvar_ * 4), kMin, kMax);
  }
  // After a timeout: the next one waits twice as long (5.5).
  void BackOff() { rto_ = std::min(rto_ * 2, kMax); }

  Duration Rto() const { return rto_; }
  Duration Srtt() const { return srtt_; }
  bool HasSample() const { return has_sample_; }

 private:
  bool has_sample_ = false;
  Duration srtt_{0};
  Duration rttvar_{0};
  Duration rto_ = kInitial;
};

}  // namespace tarsel::netstack
