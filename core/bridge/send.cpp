#include "bridge/send.h"

#include <atomic>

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

}  // namespace tarsel::bridge
