#include "congestion/cubic.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace tarsel::congestion {

namespace {

constexpr double kC = 0.4;
constexpr double kBeta = 0.7;
// Reno's growth per round trip that makes it as aggressive as CUBIC's beta on average.
constexpr double kAlpha = 3 * (1 - kBeta) / (1 + kBeta);
// The window never grows past what a 32-bit count holds.
constexpr double kMaxWindow = std::numeric_limits<uint32_t>::max() / 2;

}  // namespace

Cubic::Cubic(uint32_t mss, uint32_t initial_window)
    : mss_(mss), cwnd_(initial_window), ssthresh_(kMaxWindow) {}

double Cubic::CubicWindow(double t) const {
  const double d = t - k_;
  return kC * d * d * d * mss_ + w_max_;
}

void Cubic::OnAck(uint64_t acked, Clock::time_point now, std::chrono::microseconds srtt) {
  if (cwnd_ < ssthresh_) {
    cwnd_ += std::min(static_cast<double>(acked), mss_);  // slow start, RFC 3465 with L = 1 MSS
    cwnd_ = std::min(cwnd_, kMaxWindow);
    return;
  }
  if (!epoch_start_) {
    epoch_start_ = now;
    w_est_ = cwnd_;
    if (w_max_ <= cwnd_) {
      k_ = 0;
      w_max_ = cwnd_;
    } else {
      k_ = std::cbrt((w_max_ - cwnd_) / mss_ / kC);
    }
  }
  const double t = std::chrono::duration<double>(now - *epoch_start_).count();
  const double rtt = std::chrono::duration<double>(srtt).count();
  w_est_ += kAlpha * mss_ * acked / cwnd_;
  if (CubicWindow(t) < w_est_) {
    cwnd_ = w_est_;  // Reno-friendly region
  } else {
    const double target = std::clamp(CubicWindow(t + rtt), cwnd_, 1.5 * cwnd_);
    cwnd_ += (target - cwnd_) * acked / cwnd_;
  }
  cwnd_ = std::min(cwnd_, kMaxWindow);
}

void Cubic::OnCongestion() {
  epoch_start_.reset();
  // Fast convergence: a loss below the last one's window leaves room to newer flows.
  w_max_ = cwnd_ < w_max_ ? cwnd_ * (1 + kBeta) / 2 : cwnd_;
  ssthresh_ = std::max(cwnd_ * kBeta, 2 * mss_);
}

void Cubic::OnFastRetransmit(uint64_t) {
  OnCongestion();
  cwnd_ = ssthresh_;
}

void Cubic::OnStreamTimeout(uint64_t) {
  // A timeout right after another one has nothing left to shrink; the window of the first
  // loss stays the one to return to.
  if (cwnd_ > mss_) OnCongestion();
  cwnd_ = mss_;
}

}  // namespace tarsel::congestion
