#include "app/desktop/exit_sequence.h"

#include "app/runtime/with_timeout.h"

namespace nerovik::desktop {
namespace {

// withTimeout races a value; an exit step has none.
QCoro::Task<bool> runExitAction(state::ExitStep::Action action) {
  co_await action();
  co_return true;
}

bool survivesTheCut(const std::string& stepName) {
  return stepName == "savePreferences" || stepName == "flushCaches";
}

}  // namespace

QCoro::Task<> ExitSequence::run() {
  if (!parts_.begin()) co_return;
  const auto& log = parts_.log;
  const runtime::Millis deadline = runtime::appClock().monotonic() + kCleanupLimit;
  bool cut = false;
  const auto noteCut = [&cut, &log] {
    cut = true;
    log("exit cleanup timeout: timed out");
  };

  for (const auto& step : state::exitSteps(parts_.actions)) {
    const bool kept = survivesTheCut(step.name);
    const runtime::Millis left = deadline - runtime::appClock().monotonic();
    if (!cut && left <= runtime::Millis(0)) noteCut();
    if (cut && !kept) continue;
    // A step that would outlast the whole clean-up is abandoned at the cut, without a step log.
    runtime::Millis limit = step.limit;
    const bool clipped = !kept && left < limit;
    if (clipped) limit = left;
    auto running = runtime::withTimeout(runExitAction(step.action), limit, false);
    const auto result = co_await std::move(running);
    if (result.answered()) continue;
    if (clipped && result.outcome == runtime::Outcome::timedOut) {
      noteCut();
      continue;
    }
    log("exit step " + step.name + " failed: " + result.error.toStdString());
  }

  if (parts_.actions.destroyTray) {
    // The tray again: it may have been skipped or cut. Errors are of no interest here.
    auto destroying =
        runtime::withTimeout(runExitAction(parts_.actions.destroyTray), kFinalTrayLimit, false);
    co_await std::move(destroying);
  }
  parts_.endProcess(0);
}

}  // namespace nerovik::desktop
