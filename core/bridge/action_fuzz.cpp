// Request lines come from the other end of the bridge: any line must be read and handled or
// refused, never crash. Without a bridge connection the replies are dropped.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "bridge/action.h"
#include "bridge/hub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    std::optional<tarsel::bridge::Action> action = tarsel::bridge::DecodeAction(line);
    if (!action) break;
    tarsel::bridge::ActionResult reply{action->Id, action->Method, action->Data, 0, 0};
    (void)tarsel::bridge::EncodeActionResult(reply);
    reply.Data = nullptr;
    tarsel::bridge::handleAction(*action, reply);
  }
  return 0;
}
