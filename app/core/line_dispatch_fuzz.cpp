// The core's byte stream through the line reader and the reply dispatch, with callers
// waiting under a few ids the input may name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/core/line_reader.h"
#include "app/core/pending_replies.h"
#include "app/runtime/manual_clock.h"

using nerovik::core::Json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nerovik::runtime::ManualClock clock;
  nerovik::core::PendingReplies pending([](const Json&) {}, [](const QString&) {});
  auto flag = pending.wait<bool>("a", nerovik::runtime::Millis(1000), false);
  auto text = pending.wait<std::string>("b", nerovik::runtime::Millis(1000), std::string());
  auto map = pending.wait<Json>("c", nerovik::runtime::Millis(1000), Json::object());
  auto none = pending.wait<nerovik::core::NoResult>("d", nerovik::runtime::Millis(1000), {});

  // Small reads, as a socket delivers them, so line ends fall across chunk boundaries.
  nerovik::core::LineReader reader(4096);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0; start < input.size(); start += 7) {
    for (auto& line : reader.feed(input.substr(start, 7))) {
      const Json parsed = Json::parse(line.text, nullptr, false);
      if (parsed.is_discarded()) continue;
      try {
        pending.dispatchLine(parsed);
      } catch (const nerovik::core::BridgeReadError&) {
      }
    }
  }
  clock.advance(nerovik::runtime::Millis(2000));
  return 0;
}
