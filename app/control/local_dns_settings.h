#pragma once

#include <cstdint>

#include "app/records/settings.h"

namespace nerovik::control {

// The settings of a fresh installation with the mixed port asked for and a DNS that stays on
// this computer: the core runs no resolver of its own and asks only 127.0.0.1.
records::Config localDnsSettings(std::int64_t mixedPort);

}  // namespace nerovik::control
