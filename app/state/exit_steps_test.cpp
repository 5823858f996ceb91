/*
 * Drives the exit sequence on a manual clock, so a time-out happens only when a test advances the
 * time. One test mixes a slow, a throwing and a working step among empty ones; the other runs a
 * SystemProxy over a counting backend.
 */
#include "app/state/exit_steps.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/runtime/manual_clock.h"
#include "app/runtime/sleep.h"
#include "app/state/system_proxy.h"

namespace nerovik::state {
namespace {

using runtime::Millis;

std::vector<std::string> namesOf(const std::vector<ExitStep>& steps) {
  std::vector<std::string> names;
  for (const auto& step : steps)
    names.push_back(step.name);
  return names;
}

// The throw comes after the wait, so a failing step uses up its time and leaves no entry in done.
QCoro::Task<> record(std::vector<std::string>* done, std::string name, Millis takes, bool fail) {
  co_await runtime::sleepFor(takes);
  if (fail) throw std::runtime_error("disk full");
  done->push_back(name);
}

TEST(ExitStepsTest, RunInOrderPastFailuresAndTimeOuts) {
  runtime::ManualClock clock;
  std::vector<std::string> done, logged;
  ExitActions actions;  // no system proxy: its step does nothing
  actions.destroyTray = [&done] { return record(&done, "tray", Millis(800), false); };
  actions.savePreferences = [&done] { return record(&done, "save", Millis(10), true); };
  actions.shutdownCore = [&done] { return record(&done, "core", Millis(100), false); };
  const auto steps = exitSteps(actions);
  EXPECT_EQ(namesOf(steps),
            (std::vector<std::string>{"stopProxy", "destroyTray", "setMacOSDns", "savePreferences",
                                      "flushCaches", "shutdownCore", "destroyService"}));
  bool finished = false;
  // The lambda captures nothing and gets its data as parameters: those live in the coroutine's
  // frame, while captures would vanish with the temporary closure at the first suspension.
  [](std::vector<ExitStep> s, std::vector<std::string>* log, bool* end) -> QCoro::Task<> {
    auto record = [log](const std::string& line) { log->push_back(line); };
    co_await runExitSteps(std::move(s), std::move(record));
    *end = true;
  }(steps, &logged, &finished);
  // The tray needs 800 ms against a limit of 500, so it times out here; the empty DNS step passes
  // at once and the save starts at 500 ms.
  clock.advance(Millis(500));  // the tray's half second is up
  // The save throws at 510 ms, then the core step starts and ends at 610 ms.
  clock.advance(Millis(10));
  clock.advance(Millis(100));
  EXPECT_TRUE(finished);
  EXPECT_EQ(logged, (std::vector<std::string>{"exit step destroyTray failed: timed out",
                                              "exit step savePreferences failed: disk full"}));
  EXPECT_EQ(done, (std::vector<std::string>{"core"}));
  // A time-out does not stop the step: the tray's own sleep still ends at 800 ms.
  clock.advance(Millis(1000));
  EXPECT_EQ(done, (std::vector<std::string>{"core", "tray"}));  // the late tray ends unheard
}

class StopCounter : public SystemProxyBackend {
 public:
  int stops = 0;
  QCoro::Task<std::optional<bool>> startProxy(std::int64_t, std::vector<std::string>) override {
    co_return true;
  }
  QCoro::Task<std::optional<bool>> stopProxy() override {
    ++stops;
    co_return true;
  }
  QCoro::Task<std::optional<bool>> ownProxySet(std::int64_t) override { co_return true; }
};

TEST(ExitStepsTest, StopProxyStopsTheOneSystemProxy) {
  runtime::ManualClock clock;
  StopCounter backend;
  SystemProxy proxy(backend);
  ExitActions actions;
  actions.systemProxy = &proxy;
  std::vector<std::string> logged;
  // The returned task is not awaited and the clock never moves; the checks below rely on each step
  // finishing without waiting.
  runExitSteps(exitSteps(actions), [&logged](const std::string& line) { logged.push_back(line); });
  EXPECT_EQ(backend.stops, 1);
  EXPECT_TRUE(logged.empty());
}

}  // namespace
}  // namespace nerovik::state
