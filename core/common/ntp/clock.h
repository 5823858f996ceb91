#pragma once
// The engine's own clock: the system clock corrected by the offset that the NTP service
// measured (ntp/ntp). Handshakes whose peers check time stamps, and certificate checks, read
// `Now`, so that a machine whose clock is wrong can still connect.
#include <chrono>

namespace tarsel::common::ntp {

// Positive when the NTP server's clock is ahead of the system clock; zero: no correction.
void SetOffset(std::chrono::nanoseconds offset);
std::chrono::nanoseconds Offset();

// The system time plus the offset.
std::chrono::system_clock::time_point Now();

}  // namespace tarsel::common::ntp
