#include "app/state/debouncer.h"

namespace nerovik::state {

Debouncer& Debouncer::instance() {
  // Never destroyed: at exit a pending run would cancel its timer on the app clock, which may
  // be gone by then (static objects end in the reverse order of their first use).
  static auto* debouncer = new Debouncer;
  return *debouncer;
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
