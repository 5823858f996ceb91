// How long the tunnel waits for a dial and keeps an idle UDP flow.
#pragma once

#include <chrono>

namespace tarsel::tunnel {

inline constexpr auto kUDPTimeout = std::chrono::seconds(60);
inline constexpr auto kDialTimeout = std::chrono::seconds(5);

}  // namespace tarsel::tunnel
