#pragma once

#include <qcoro/qcorotask.h>
#include <functional>
#include <string>

#include "app/runtime/clock.h"
#include "app/state/exit_steps.h"

namespace nerovik::desktop {

// The app's one way out: the exit steps in order, cut after three seconds, then the tray once
// more and the end of the process with code 0. Every trigger (tray, quit request, close button,
// session end, installer) calls run(); only the first one runs the steps.
//
// The cut skips what is left of the clean-up, except "savePreferences" and "flushCaches": a hung
// core or proxy step must not cost the user their settings or cached data, so those two still run,
// each within its own bound.
class ExitSequence {
 public:
  static constexpr runtime::Millis kCleanupLimit{3000};
  static constexpr runtime::Millis kFinalTrayLimit{500};

  struct Parts {
    // True only for the first call: marks the app as exiting (the crash policy reads it).
    std::function<bool()> begin;
    state::ExitActions actions;
    std::function<void(const std::string&)> log;
    std::function<void(int exitCode)> endProcess;
  };

  explicit ExitSequence(Parts parts) : parts_(std::move(parts)) {}
  ExitSequence(const ExitSequence&) = delete;
  ExitSequence& operator=(const ExitSequence&) = delete;

  QCoro::Task<> run();

 private:
  Parts parts_;
};

}  // namespace nerovik::desktop
