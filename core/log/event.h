#pragma once
// One log line as it travels through the event stream to the bridge and the REST log route.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "log/level.h"

namespace tarsel::log {

struct Event {
  log::LogLevel LogLevel;
  std::string Payload;

  // The level's text ("info", "error" ...).
  std::string Type() const { return LogLevel.String(); }
};

// {"LogLevel": "<level text>", "Payload": "<message>"}, in that order.
void to_json(nlohmann::ordered_json& j, const Event& e);

}  // namespace tarsel::log
