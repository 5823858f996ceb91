#pragma once
// The bridge's wire records: one JSON object per line in each direction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarsel::bridge {

// Key order is part of the wire format, so every JSON value the bridge writes keeps it.
using Json = nlohmann::ordered_json;

// One request from the application.
struct Action {
  std::string Id;
  std::string Method;
  Json Data;  // any value; methods with a payload expect a JSON string
};

// One reply, or a pushed event (empty Id, Method "message").
struct ActionResult {
  std::string Id;
  std::string Method;
  Json Data;
  int Code = 0;
  int64_t Port = 0;
  // When not empty: the data already written as JSON text, sent in place of Data. For large
  // replies built from parts that write their own JSON, which need not be read back first.
  std::string DataText{};
};

// A pushed event, carried as the Data of an ActionResult.
struct Message {
  std::string Type;  // "log" or "loaded"
  Json Data;
};

// Reads one request line (a trailing line feed is white space). Empty when the line is not a
// JSON object or "id" or "method" is present but not a text.
std::optional<Action> DecodeAction(std::string_view line);

// The reply as one JSON object with the keys "id", "method", "data", "code", "Port" in this
// order, without the line feed; empty when it cannot be encoded (invalid UTF-8 in a text).
std::optional<std::string> EncodeActionResult(const ActionResult& result);

Json MessageToJson(const Message& message);

}  // namespace tarsel::bridge
