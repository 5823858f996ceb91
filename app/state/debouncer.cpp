#include "app/state/debouncer.h"

namespace nerovik::state {

Debouncer& Debouncer::instance() {
  static Debouncer debouncer;
  return debouncer;
}

void Debouncer::schedule(records::FunctionTag key, std::function<void()> action,
                         runtime::Millis delay) {
  auto& timer = pending_[key];
  timer = std::make_unique<runtime::Timer>();  // drops (cancels) the pending run of this key
  timer->start(delay, [this, key, action = std::move(action)] {
    // The timer's own callback is a copy kept alive by the timer, so erasing it here is safe.
    pending_.erase(key);
    action();
  });
}

}  // namespace nerovik::state
