#include "native/native_ports.h"

#include <optional>

#include "bridge/action.h"

namespace tarsel::native {

namespace {

constexpr std::string_view kIdPrefix = "{\"id\":";
// Every pushed event starts so (see bridge::sendMessage).
constexpr std::string_view kEventPrefix = "{\"id\":\"\",\"method\":\"message\",";

}  // namespace

std::string_view EncodedId(std::string_view line) {
  if (!line.starts_with(kIdPrefix)) return {};
  const size_t start = kIdPrefix.size();
  if (start >= line.size() || line[start] != '"') return {};
  for (size_t i = start + 1; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      return line.substr(start, i + 1 - start);
    }
  }
  return {};
}

void NativePorts::AttachMessagePort(Port port) {
  std::lock_guard lock(mu_);
  messages_ = port;
}

void NativePorts::AwaitReply(const std::string& id, Port port) {
  // The id is written by the encoder of reply lines itself, so that both sides agree on every
  // escape.
  std::optional<std::string> line =
      bridge::EncodeActionResult(bridge::ActionResult{id, "", bridge::Json(), 0, 0});
  const std::string key(line ? EncodedId(*line) : std::string_view());
  std::lock_guard lock(mu_);
  replies_.emplace(key, port);
}

void NativePorts::WriteLine(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  Port port;
  {
    std::lock_guard lock(mu_);
    if (line.starts_with(kEventPrefix)) {
      port = messages_;
    } else {
      const std::string_view id = EncodedId(line);
      // The earliest of equal ids: equal keys keep the order they were added in.
      const auto it = replies_.lower_bound(id);
      if (it == replies_.end() || it->first != id) return;  // a reply nobody waits for
      port = it->second;
      replies_.erase(it);
    }
  }
  // Called outside the lock: a port may well make the next request from inside the call.
  port.Send(line);
}

}  // namespace tarsel::native
