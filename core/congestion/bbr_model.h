#pragma once
// What the BBR senders ("bbr" in bbr_sender.h, "bbr_oskel_v1" in quic/bbr_v1_sender.h) share of
// BBR's model: the modes, the target window, the recovery state with its window and the end
// of PROBE_RTT. Each sender
// keeps its own estimates and calls these with them.
#include <cstdint>

#include "congestion/rtt_stats.h"

namespace tarsel::congestion {

enum class BbrMode { kStartup = 0, kDrain = 1, kProbeBw = 2, kProbeRtt = 3 };
enum class BbrRecoveryState { kNotInRecovery = 0, kConservation = 1, kGrowth = 2 };

// `gain` times the bandwidth-delay product of `bandwidth` (bits per second) over `min_rtt`;
// `gain` times the initial window while there is no product yet; never below `min_window`.
uint64_t BbrTargetWindow(uint64_t bandwidth, Duration min_rtt, double gain, uint64_t initial_window,
                         uint64_t min_window);

// Moves the recovery state for an ACK event that acknowledged packets: a loss starts
// conservation (true: the caller restarts its recovery window and round), a new round in
// conservation moves to growth, and an event without loss leaves recovery once `may_end`.
bool AdvanceBbrRecovery(BbrRecoveryState& state, bool has_losses, bool round_start, bool may_end);

// The recovery window after an event in recovery: a new one holds what is in flight and was
// acknowledged; an older one gives up what was lost (down to one datagram), grows by what was
// acknowledged in growth, and holds at least what is in flight and was acknowledged. Never
// below `min_window`.
uint64_t BbrRecoveryWindow(uint64_t window, BbrRecoveryState state, uint64_t bytes_in_flight,
                           uint64_t bytes_acked, uint64_t bytes_lost, uint64_t datagram,
                           uint64_t min_window);

// When PROBE_RTT may end: once what is in flight falls below a floor, the mode lasts 200 ms and
// at least until a new round starts.
class BbrProbeRttExit {
 public:
  // On entering PROBE_RTT: the exit is not scheduled yet.
  void Reset() { at_ = {}; }
  // Once per ACK event in PROBE_RTT; true when it may end now.
  bool Update(Clock::time_point now, bool round_start, uint64_t bytes_in_flight, uint64_t floor);

 private:
  Clock::time_point at_{};
  bool round_passed_ = false;
};

}  // namespace tarsel::congestion
