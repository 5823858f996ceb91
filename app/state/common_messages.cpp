#include "app/state/common_messages.h"

#include <QString>
#include <algorithm>

#include "app/shell/app_log.h"
#include "app/state/uuid.h"

namespace nerovik::state {

void CommonMessages::show(const std::string& text) {
  shell::AppLog::log(QString::fromStdString(text));
  queue_.push_back(CommonMessage{uuidV4(), text});
  if (pumping_) return;  // the running pump reaches it
  pumping_ = true;
  showNext();
}

void CommonMessages::showNext() {
  CommonMessage message = std::move(queue_.front());
  queue_.pop_front();
  visible_.update([&](const std::vector<CommonMessage>& shown) {
    auto next = shown;
    next.push_back(message);
    return next;
  });
  step_.start(kStep, [this, message] {
    auto& removal = removals_[message.id];
    removal = std::make_unique<runtime::Timer>();
    removal->start(std::chrono::duration_cast<runtime::Millis>(message.duration), [this, message] {
      removals_.erase(message.id);
      remove(message);
    });
    if (queue_.empty()) {
      pumping_ = false;
    } else {
      showNext();
    }
  });
}

void CommonMessages::remove(const CommonMessage& message) {
  const auto& shown = visible_.value();
  auto it = std::find_if(shown.begin(), shown.end(),
                         [&](const CommonMessage& m) { return m.id == message.id; });
  if (it == shown.end()) return;  // listeners are told only when the list changes
  auto next = shown;
  next.erase(next.begin() + (it - shown.begin()));
  visible_.set(std::move(next));
}

}  // namespace nerovik::state
