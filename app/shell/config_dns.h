#pragma once

#include <nlohmann/json_fwd.hpp>

namespace nerovik::shell {

// Turns the DNS section of a core configuration on when it names any server: a non-empty
// "nameserver-policy" map, "proxy-server-nameserver" list or "nameserver" list. True when it
// did; the configuration is left alone otherwise.
bool ensureDnsEnabled(nlohmann::json& config);

}  // namespace nerovik::shell
