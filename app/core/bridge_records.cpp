#include "app/core/bridge_records.h"

#include <QRandomGenerator>

#include "app/runtime/clock.h"

namespace nerovik::core {

std::string encodeAction(ActionMethod method, const Json& data, const std::string& id) {
  Json action = Json::object();
  action["method"] = records::EnumName(method);
  action["data"] = data;
  action["id"] = id;
  return action.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string encodeActionWithData(ActionMethod method, const std::string& encodedData,
                                 const std::string& id) {
  // Written as encodeAction writes it: {"method":…,"data":…,"id":…}.
  const Json head = records::EnumName(method);
  const Json tail = id;
  return "{\"method\":" + head.dump() + ",\"data\":" + encodedData +
         ",\"id\":" + tail.dump(-1, ' ', false, Json::error_handler_t::replace) + "}\n";
}

ActionResult readActionResult(Json line) {
  if (!line.is_object()) throw BridgeReadError("ActionResult: expected an object");
  ActionResult result;
  const auto method = line.find("method");
  if (method == line.end() || !method->is_string()) {
    throw BridgeReadError("ActionResult: missing method");
  }
  const auto known = records::EnumFromJsonText<ActionMethod>(method->get<std::string>());
  if (!known) throw BridgeReadError("ActionResult: unknown method " + method->dump());
  result.method = *known;

  // Moved, not copied: a proxy list can hold thousands of entries.
  if (const auto data = line.find("data"); data != line.end()) result.data = std::move(*data);

  if (const auto id = line.find("id"); id != line.end() && !id->is_null()) {
    if (!id->is_string()) throw BridgeReadError("ActionResult: id is not a text");
    result.id = id->get<std::string>();
  }

  if (const auto code = line.find("code"); code != line.end() && !code->is_null()) {
    if (*code == 0) {
      result.code = records::ResultType::success;
    } else if (*code == -1) {
      result.code = records::ResultType::error;
    } else {
      throw BridgeReadError("ActionResult: unknown code " + code->dump());
    }
  }
  return result;
}

AppMessage readAppMessage(const Json& data) {
  if (!data.is_object()) throw BridgeReadError("AppMessage: expected an object");
  const auto type = data.find("type");
  if (type == data.end() || !type->is_string()) throw BridgeReadError("AppMessage: missing type");
  const auto known = records::EnumFromJsonText<records::AppMessageType>(type->get<std::string>());
  if (!known) throw BridgeReadError("AppMessage: unknown type " + type->dump());
  AppMessage message;
  message.type = *known;
  if (const auto value = data.find("data"); value != data.end()) message.data = *value;
  return message;
}

std::string newRequestId(ActionMethod method) {
  const qint64 micros = runtime::appClock().now().toMSecsSinceEpoch() * 1000;
  std::string id = records::EnumName(method) + "#" + std::to_string(micros);
  for (int i = 0; i < 8; ++i) {
    id += static_cast<char>('a' + QRandomGenerator::global()->bounded(26));
  }
  return id;
}

}  // namespace nerovik::core
