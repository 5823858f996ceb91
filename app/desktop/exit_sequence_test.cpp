/*
 * Runs the exit sequence on a manual clock with fake steps whose duration and failure each case
 * chooses. `partsFor` wires the steps to a `Recorder`, which collects finished steps, log lines
 * and the exit code. The tests start `run()`, move the clock until the end of the process is
 * reported, and compare the records.
 */
#include "app/desktop/exit_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/runtime/manual_clock.h"
#include "app/runtime/sleep.h"

namespace nerovik::desktop {
namespace {

using runtime::Millis;

// How long each step's action takes; a step not named finishes at once. "fail" steps throw.
struct StepTimes {
  std::map<std::string, Millis> takes;
  std::vector<std::string> failing;
};

// `exiting` is the flag that lets only the first `begin` succeed, while `begun` counts the refused
// calls too.
struct Recorder {
  std::vector<std::string> done;
  std::vector<std::string> log;
  std::optional<int> exitCode;
  int begun = 0;
  bool exiting = false;
};

// The name is taken by value because the coroutine can outlive its caller's arguments; the
// recorder is only pointed to and has to outlive the step. A step enters `done` when it finishes,
// so one that throws or is still sleeping is missing there.
QCoro::Task<> fakeStep(Recorder* recorder, std::string name, Millis takes, bool fail) {
  if (takes > Millis(0)) co_await runtime::sleepFor(takes);
  if (fail) throw std::runtime_error("disk full");
  recorder->done.push_back(name);
}

state::ExitStep::Action stepAction(Recorder& recorder, const StepTimes& times,
                                   const std::string& name) {
  const auto found = times.takes.find(name);
  const Millis takes = found == times.takes.end() ? Millis(0) : found->second;
  bool fail = false;
  for (const auto& failing : times.failing)
    fail = fail || failing == name;
  // Captures the looked-up values and not `times`, which may be a temporary. Each call makes a new
  // task, which the tray needs because its action runs twice.
  return [&recorder, name, takes, fail] { return fakeStep(&recorder, name, takes, fail); };
}

ExitSequence::Parts partsFor(Recorder& recorder, const StepTimes& times) {
  ExitSequence::Parts parts;
  parts.begin = [&recorder] {
    ++recorder.begun;
    if (recorder.exiting) return false;
    recorder.exiting = true;
    return true;
  };
  parts.actions.destroyTray = stepAction(recorder, times, "destroyTray");
  parts.actions.setMacOSDns = stepAction(recorder, times, "setMacOSDns");
  parts.actions.savePreferences = stepAction(recorder, times, "savePreferences");
  parts.actions.flushCaches = stepAction(recorder, times, "flushCaches");
  parts.actions.shutdownCore = stepAction(recorder, times, "shutdownCore");
  // The exit steps call this action "destroyService", so it is recorded under that name.
  parts.actions.closeCoreClient = stepAction(recorder, times, "destroyService");
  parts.log = [&recorder](const std::string& line) { recorder.log.push_back(line); };
  parts.endProcess = [&recorder](int code) { recorder.exitCode = code; };
  return parts;
}

struct ExitCase {
  const char* title;
  StepTimes times;
  std::vector<std::string> log;
  std::vector<std::string> done;  // in the order they finished (the final tray included)
};

// The last case in numbers: DNS ends at 1.4 s and the save at 2.8 s, which leaves the core 0.2 s.
// Its wait is clipped to that, so at 3.0 s only the cut is logged, "destroyService" is skipped and
// the final tray step follows.
TEST(ExitSequenceTest, StepsRunInOrderAndTheCutKeepsSettingsAndCaches) {
  const std::vector<ExitCase> cases = {
      {"all steps answer",
       {},
       {},
       {"destroyTray", "setMacOSDns", "savePreferences", "flushCaches", "shutdownCore",
        "destroyService", "destroyTray"}},
      {"a core hanging on shutdown is cut at its own bound; destroyService still runs",
       {{{"shutdownCore", Millis(60000)}}, {}},
       {"exit step shutdownCore failed: timed out"},
       {"destroyTray", "setMacOSDns", "savePreferences", "flushCaches", "destroyService",
        "destroyTray"}},
      {"a failing save is logged and the rest goes on",
       {{}, {"savePreferences"}},
       {"exit step savePreferences failed: disk full"},
       {"destroyTray", "setMacOSDns", "flushCaches", "shutdownCore", "destroyService",
        "destroyTray"}},
      {"steps beyond three seconds are cut, but settings and caches are still written",
       {{{"destroyTray", Millis(400)},
         {"setMacOSDns", Millis(60000)},
         {"savePreferences", Millis(1400)},
         {"flushCaches", Millis(100)}},
        {}},
       {"exit step setMacOSDns failed: timed out", "exit cleanup timeout: timed out"},
       // 0.4 s tray, 1.5 s DNS, then a save of 1.4 s that crosses the three seconds: it is
       // waited for, the flush runs, the core steps are skipped.
       {"destroyTray", "savePreferences", "flushCaches", "destroyTray"}},
      {"a step running at the cut is abandoned without its own log line",
       {{{"setMacOSDns", Millis(1400)},
         {"savePreferences", Millis(1400)},
         {"shutdownCore", Millis(60000)}},
        {}},
       {"exit cleanup timeout: timed out"},
       {"destroyTray", "setMacOSDns", "savePreferences", "flushCaches", "destroyTray"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    runtime::ManualClock clock;
    Recorder recorder;
    ExitSequence exit(partsFor(recorder, c.times));
    exit.run();
    // Up to 10 s in steps of 100 ms, well past the clean-up limit, the final tray and a save that
    // overruns.
    for (int i = 0; i < 100 && !recorder.exitCode; ++i)
      clock.advance(Millis(100));
    EXPECT_EQ(recorder.exitCode, std::optional<int>(0));
    EXPECT_EQ(recorder.log, c.log);
    EXPECT_EQ(recorder.done, c.done);
    // A step that was given up still adds its name to `done` when it ends, so this comes after the
    // checks and while `recorder` exists.
    clock.advance(Millis(60000));  // let abandoned steps end before the clock goes
  }
}

TEST(ExitSequenceTest, TwoTriggersRunTheStepsOnce) {
  runtime::ManualClock clock;
  Recorder recorder;
  // The 300 ms keep the first run waiting in the core step when the second trigger comes.
  ExitSequence exit(partsFor(recorder, {{{"shutdownCore", Millis(300)}}, {}}));
  exit.run();  // the tray's exit entry
  exit.run();  // a quit request in the same second
  clock.advance(Millis(1000));
  EXPECT_EQ(recorder.begun, 2);
  // Counts the save because the tray step runs twice even in a single exit.
  EXPECT_EQ(std::count(recorder.done.begin(), recorder.done.end(), "savePreferences"), 1);
  EXPECT_EQ(recorder.exitCode, std::optional<int>(0));
}

}  // namespace
}  // namespace nerovik::desktop
