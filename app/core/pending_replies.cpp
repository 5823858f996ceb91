#include "app/core/pending_replies.h"

namespace nerovik::core {

PendingReplies::~PendingReplies() {
  // Nobody listens any more; completing the slots lets their waiting frames end.
  for (auto& [id, entry] : slots_) {
    runtime::appClock().cancelTimer(entry.cleanup);
    entry.slot->completeWithDefault({});
  }
}

void PendingReplies::dispatchLine(Json line) {
  dispatch(readActionResult(std::move(line)));
}

void PendingReplies::dispatch(ActionResult result) {
  std::shared_ptr<ReplySlot> slot;
  if (result.id) {
    if (const auto found = slots_.find(*result.id); found != slots_.end()) {
      slot = found->second.slot;
    }
  }
  if (slot && slot->done()) return;  // a second reply for the same id changes nothing
  const QString id = QString::fromStdString(result.id.value_or(""));
  if (result.method == ActionMethod::message) {
    if (!result.data.is_object()) {
      log_(id + QStringLiteral(" error ") + QStringLiteral("message data is not a map"));
      return;
    }
    pushMessage_(result.data);
  }
  if (!slot) return;
  try {
    // The code is not looked at: an error reply completes its caller with its text.
    slot->complete(result.method == ActionMethod::message ? Json(true) : std::move(result.data));
  } catch (const std::exception& failure) {
    log_(id + QStringLiteral(" error ") + QString::fromUtf8(failure.what()));
  }
}

void PendingReplies::failAll(const QString& reason) {
  auto waiting = std::exchange(slots_, {});
  for (auto& [id, entry] : waiting) {
    runtime::appClock().cancelTimer(entry.cleanup);
    entry.slot->completeWithDefault(reason.isEmpty() ? QStringLiteral("core connection lost")
                                                     : reason);
  }
}

void PendingReplies::forget(const std::string& id) {
  const auto found = slots_.find(id);
  if (found == slots_.end()) return;
  auto slot = found->second.slot;
  slots_.erase(found);
  slot->completeWithDefault({});  // the caller has had its time-out result already
}

}  // namespace nerovik::core
