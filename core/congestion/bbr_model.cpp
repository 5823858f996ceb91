/*
 * Holds the arithmetic and small state steps of BBR that depend only on their arguments, plus the
 * timer that ends PROBE_RTT. A sender advances the recovery state first and then computes the
 * recovery window from the new state.
 */
#include "congestion/bbr_model.h"

#include <algorithm>

#include "congestion/congestion_controller.h"

namespace tarsel::congestion {

uint64_t BbrTargetWindow(uint64_t bandwidth, Duration min_rtt, double gain, uint64_t initial_window,
                         uint64_t min_window) {
  const uint64_t bdp = BytesFromBandwidthAndTime(bandwidth, min_rtt);
  // 8,000,000 bits per second over 100 ms are 100,000 bytes, so a gain of 2 gives 200,000.
  auto window = static_cast<uint64_t>(static_cast<double>(bdp) * gain);
  if (window == 0) window = static_cast<uint64_t>(static_cast<double>(initial_window) * gain);
  return std::max(window, min_window);
}

bool AdvanceBbrRecovery(BbrRecoveryState& state, bool has_losses, bool round_start, bool may_end) {
  switch (state) {
    case BbrRecoveryState::kNotInRecovery:
      if (!has_losses) return false;
      state = BbrRecoveryState::kConservation;
      return true;
    case BbrRecoveryState::kConservation:
      if (round_start) state = BbrRecoveryState::kGrowth;
      // One event can start growth and also end recovery, so a lossless round start may leave
      // directly from conservation.
      [[fallthrough]];
    case BbrRecoveryState::kGrowth:
      if (!has_losses && may_end) state = BbrRecoveryState::kNotInRecovery;
      return false;
  }
  return false;
}

uint64_t BbrRecoveryWindow(uint64_t window, BbrRecoveryState state, uint64_t bytes_in_flight,
                           uint64_t bytes_acked, uint64_t bytes_lost, uint64_t datagram,
                           uint64_t min_window) {
  if (window == 0) {
    window = bytes_in_flight + bytes_acked;
  } else {
    // The comparison keeps the unsigned subtraction from wrapping when more was lost than the
    // window holds.
    window = window >= bytes_lost ? window - bytes_lost : datagram;
    if (state == BbrRecoveryState::kGrowth) window += bytes_acked;
    window = std::max(window, bytes_in_flight + bytes_acked);
  }
  return std::max(window, min_window);
}

bool BbrProbeRttExit::Update(Clock::time_point now, bool round_start, uint64_t bytes_in_flight,
                             uint64_t floor) {
  if (at_ == Clock::time_point{}) {
    if (bytes_in_flight < floor) {
      at_ = now + std::chrono::milliseconds(200);
      round_passed_ = false;
    }
    return false;
  }
  // The event that scheduled the exit has returned above, so its own round start does not count.
  if (round_start) round_passed_ = true;
  return now >= at_ && round_passed_;
}

}  // namespace tarsel::congestion
