#pragma once
// Calls of the bridge's methods for its tests.
#include <future>
#include <memory>
#include <string>

#include "bridge/hub.h"

namespace tarsel::bridge::testing {

// A JSON text value, as the app sends a plain string argument.
inline Json Text(const std::string& text) {
  return Json(text);
}

// Calls a background method and waits for its reply.
inline std::string Call(void (*method)(const Json&, ReplyFunction), const Json& data) {
  auto reply = std::make_shared<std::promise<std::string>>();
  auto answered = reply->get_future();
  method(data, [reply](std::string text) { reply->set_value(std::move(text)); });
  return answered.get();
}

}  // namespace tarsel::bridge::testing
