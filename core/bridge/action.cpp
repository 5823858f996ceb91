#include "bridge/action.h"

#include <nlohmann/json.hpp>

#include "common/structure/nesting.h"

namespace tarsel::bridge {

namespace {

// A text field of the request: absent or null leave it empty; any other non-text fails.
bool ReadText(const Json& object, const char* key, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::optional<Action> DecodeAction(std::string_view line) {
  // The request's "data" may be copied on its way to a handler, and a copy recurses once per
  // level: a line that nests too deeply is no request.
  if (common::structure::CheckNesting(line)) return std::nullopt;
  Json object = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;
  Action action;
  if (!ReadText(object, "id", action.Id) || !ReadText(object, "method", action.Method)) {
    return std::nullopt;
  }
  if (auto it = object.find("data"); it != object.end()) action.Data = std::move(*it);
  return action;
}

std::optional<std::string> EncodeActionResult(const ActionResult& result) {
  // Written member by member, exactly as the compact dump of the whole object would be, so
  // that the data is neither copied into an envelope object nor, as DataText, read back.
  // Bytes that are not UTF-8 (a file name, a log line) become U+FFFD rather than losing the
  // whole reply, which the application would wait for in vain.
  const auto encode = [](const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  try {
    std::string line =
        "{\"id\":" + encode(result.Id) + ",\"method\":" + encode(result.Method) + ",\"data\":";
    line += result.DataText.empty() ? encode(result.Data) : result.DataText;
    line += ",\"code\":" + std::to_string(result.Code) +
            ",\"Port\":" + std::to_string(result.Port) + "}";
    return line;
  } catch (const Json::type_error&) {
    return std::nullopt;
  }
}

Json MessageToJson(const Message& message) {
  Json object = Json::object();
  object["type"] = message.Type;
  object["data"] = message.Data;
  return object;
}

}  // namespace tarsel::bridge
