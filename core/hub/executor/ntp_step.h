#pragma once
// The NTP step of the apply: stops the NTP service, or re-creates it from the "ntp" section.
#include <cstdint>
#include <string>

#include "config/config.h"

namespace tarsel::hub::executor {

// The server and the port joined with ":", an IPv6 literal in square brackets.
std::string NTPServerAddress(const std::string& server, int64_t port);

void updateNTP(const config::NTP& section);

}  // namespace tarsel::hub::executor
