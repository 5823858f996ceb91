#include "log/event.h"

#include <nlohmann/json.hpp>

namespace tarsel::log {

void to_json(nlohmann::ordered_json& j, const Event& e) {
  j = nlohmann::ordered_json::object();
  j["LogLevel"] = e.LogLevel.String();
  j["Payload"] = e.Payload;
}

}  // namespace tarsel::log
