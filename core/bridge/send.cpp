#include "bridge/send.h"

#include <atomic>
#include <nlohmann/json.hpp>

namespace tarsel::bridge {

namespace {
std::atomic<LineWriter*> connection{nullptr};
}

void SetBridgeConnection(LineWriter* writer) {
  connection.store(writer);
}

void send(const ActionResult& result) {
  LineWriter* writer = connection.load();
  if (writer == nullptr) return;
  std::optional<std::string> line = EncodeActionResult(result);
  if (!line) return;
  line->push_back('\n');
  writer->WriteLine(std::move(*line));
}

void sendMessage(const Message& message) {
  send(ActionResult{"", "message", MessageToJson(message), 0, 0});
}

bool trySendMessage(const Message& message) {
  LineWriter* writer = connection.load();
  if (writer == nullptr) return false;
  std::optional<std::string> line =
      EncodeActionResult(ActionResult{"", "message", MessageToJson(message), 0, 0});
  if (!line) return false;
  line->push_back('\n');
  return writer->WriteLineIfRoom(std::move(*line), kMaxPendingEventBytes);
}

}  // namespace tarsel::bridge
