#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "app/records/enums.h"
#include "app/records/record.h"

// The bridge's wire records as the app writes and reads them: one JSON object per line.
namespace nerovik::core {

using records::ActionMethod;
using records::Json;

// A line from the core that is not a readable reply or message.
class BridgeReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One reply, or a pushed message (method `message`, no id).
struct ActionResult {
  ActionMethod method = ActionMethod::message;
  Json data;
  std::optional<std::string> id;
  records::ResultType code = records::ResultType::success;
};

// A pushed message: {"type": "log" | "delay" | "request" | "loaded", "data"}.
struct AppMessage {
  records::AppMessageType type = records::AppMessageType::log;
  Json data;
};

// The request line: {"method", "data", "id"} and a line feed. Texts that are not UTF-8 are
// written with replacement characters rather than failing the request.
std::string encodeAction(ActionMethod method, const Json& data, const std::string& id);
// The same line with the data already written as JSON (`encodedData`), so that a large payload
// can be written away from the GUI thread.
std::string encodeActionWithData(ActionMethod method, const std::string& encodedData,
                                 const std::string& id);

// Reads a parsed line; throws BridgeReadError when it is not an ActionResult.
ActionResult readActionResult(Json line);

// Reads the data of a pushed message; throws BridgeReadError when it is not an AppMessage.
AppMessage readAppMessage(const Json& data);

// "<method>#<microseconds since the epoch><8 letters a-z>": unique in practice, not checked.
std::string newRequestId(ActionMethod method);

}  // namespace nerovik::core
