#pragma once
// Installing one of the engine's controllers on a connection by its configured name.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "transport/quic/congestion.h"

namespace tarsel::transport::quic {

class Connection;

// The controller a name stands for ("bbr", "bbr_oskel_v2", "bbr_oskel_v1", "cubic",
// "new_reno", compared byte for byte), for packets of `packet_size` and an initial window of
// `cwnd` packets (0 or less: 32; only the BBR senders take it, and only they take the profile).
// Nothing for any other name.
std::unique_ptr<CongestionController> NewCongestionController(std::string_view name, int64_t cwnd,
                                                              const std::string& profile,
                                                              uint64_t packet_size);

// Replaces the connection's controller with the named one; an unknown name keeps the current
// controller, silently.
void SetCongestionController(Connection& connection, std::string_view name, int64_t cwnd,
                             const std::string& profile);

}  // namespace tarsel::transport::quic
