#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/records/record.h"
#include "app/runtime/timer.h"
#include "app/state/state_cell.h"

namespace nerovik::state {

// One transient message.
struct CommonMessage {
  static constexpr const char* kName = "CommonMessage";
  std::string id;
  std::string text;
  records::Duration duration = std::chrono::seconds(3);
};
inline auto Fields(const CommonMessage*) {
  using records::MakeField;
  return std::make_tuple(MakeField("id", &CommonMessage::id),
                         MakeField("text", &CommonMessage::text),
                         MakeField("duration", &CommonMessage::duration));
}
inline bool operator==(const CommonMessage& a, const CommonMessage& b) {
  return records::ValueEquals(a, b);
}

// The transient messages of the message area: queued messages appear at most one per second and
// each stays about four seconds (one second before its removal is set, then its duration).
class CommonMessages {
 public:
  static constexpr runtime::Millis kStep{1000};

  CommonMessages() = default;
  CommonMessages(const CommonMessages&) = delete;
  CommonMessages& operator=(const CommonMessages&) = delete;

  // Queues `text` (and logs it); it appears when the messages before it have had their second.
  void show(const std::string& text);
  void remove(const CommonMessage& message);

  // The messages on screen, oldest first.
  Readable<std::vector<CommonMessage>>& visible() { return visible_; }

 private:
  void showNext();

  StateCell<std::vector<CommonMessage>> visible_{"commonMessages", {}};
  std::deque<CommonMessage> queue_;
  bool pumping_ = false;
  runtime::Timer step_;
  std::map<std::string, std::unique_ptr<runtime::Timer>> removals_;
};

}  // namespace nerovik::state
