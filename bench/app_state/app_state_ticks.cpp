// What the GUI thread spends on the app-wide state while a large profile is connected, with the
// state, providers and sync elements the app runs (effects counted, not performed):
//  - one status tick (run time, a traffic sample, the total traffic; what the one-second update
//    does once the core has answered) with a 5,000-line profile loaded: goal under 2 ms;
//  - a core log flood of 10,000 lines a second, delivered as the core link reads them (a batch
//    every 10 ms): goal no batch over 16 ms (one frame);
//  - memory after 3,600 clock-driven ticks with the log on, against the first tick: goal within
//    2 MB.
// Time is driven by a manual clock; only the work itself is timed, as CPU time of the calling
// (GUI) thread, so that other programs taking the processor do not count as the app's stalls.
// Arguments are ignored (tools/bench passes benchmark flags).
#include <nlohmann/json.hpp>

#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/runtime/manual_clock.h"
#include "app/state/app_controller.h"
#include "app/state/app_global_state.h"
#include "app/state/app_providers.h"
#include "app/state/debouncer.h"
#include "app/state/sync_elements.h"
#include "platform/procmem/procmem.h"

namespace {

using namespace nerovik;

// CPU time of the calling thread.
struct ThreadClock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<ThreadClock>;
  static time_point now() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
  }
};
using Busy = ThreadClock;
using runtime::Millis;

constexpr int kProfileLines = 5000;
constexpr const char* kTestUrl = "https://www.gstatic.com/generate_204";

class CountingEffects : public state::SyncEffects {
 public:
  void savePreferences() override { ++count; }
  void setCoreState(const records::CoreState&) override { ++count; }
  void updateDraylConfig() override { ++count; }
  void loadSavedDelays(const std::optional<std::string>&) override { ++count; }
  void applyProfile() override { ++count; }
  void startLog() override { ++count; }
  void stopLog() override { ++count; }
  void updateTray() override { ++count; }
  void setSystemDns(bool) override { ++count; }
  QCoro::Task<bool> setAutoLaunch(bool) override { co_return true; }
  long count = 0;
};

// The groups and delays of a profile with `lines` lines: a selector, an automatic group and the
// global group, each over every line, and one delay per line.
void loadProfile(state::AppProviders& providers, int lines) {
  std::vector<records::Proxy> all;
  records::DelayTable delays;
  for (int i = 0; i < lines; ++i) {
    const std::string name = "HK-" + std::to_string(i) + " | edge node " + std::to_string(i % 97);
    all.push_back(records::Proxy{name, "Shadowsocks", std::nullopt});
    delays[kTestUrl][name] = 80 + i % 300;
  }
  records::Group selector{records::GroupType::Selector, all, all.front().name, {}, {}, "", "Proxy"};
  records::Group automatic{
      records::GroupType::URLTest, all, all.back().name, {}, kTestUrl, "", "Auto"};
  records::Group global{records::GroupType::Selector, all, "Proxy", {}, {}, "", "GLOBAL"};
  providers.groups.set(std::vector<records::Group>{selector, automatic, global});
  providers.delayDataSource.set(delays);
}

records::Log coreLogLine(long n) {
  return records::Log{
      records::LogLevel::info,
      "[TCP] 127.0.0.1:" + std::to_string(50000 + n % 10000) +
          " --> www.example.com:443 match DomainSuffix(example.com) using Proxy[HK-" +
          std::to_string(n % kProfileLines) + "]",
      "2026-12-17 01:00:00"};
}

// The state side of one status tick, after the core has answered.
void statusTick(state::AppProviders& providers, long second) {
  const auto now = runtime::appClock().now().toMSecsSinceEpoch();
  providers.runTime.set(std::optional<std::int64_t>(second * 1000));
  const auto traffic = records::Json::parse(R"({"up":)" + std::to_string(second * 1300) +
                                            R"(,"down":)" + std::to_string(second * 52000) + "}");
  state::addTo(providers.traffics, records::Traffic::fromJson(&traffic, now));
  const auto total = records::Json::parse(R"({"up":)" + std::to_string(second * 91000) +
                                          R"(,"down":)" + std::to_string(second * 4100000) + "}");
  providers.totalTraffic.set(records::Traffic::fromJson(&total, now));
}

bool startGlobal(state::AppGlobalState& global) {
  global.init(10);
  global.setConfig(std::make_shared<const records::Config>());
  global.setAppController(std::make_shared<state::AppController>());
  return true;
}

// The app-wide state as the running app holds it, with a connection on.
struct App {
  runtime::ManualClock clock;
  state::AppGlobalState global;
  bool started = startGlobal(global);
  state::AppProviders providers{global};
  state::Debouncer debouncer;
  CountingEffects effects;
  state::SettingsSync settings{providers, debouncer, effects};
  state::CoreSync core{providers, global, debouncer, effects};
  state::TraySync tray{providers, global, effects};
  state::WindowSync window{providers, debouncer, effects};

  App() {
    loadProfile(providers, kProfileLines);
    providers.appSetting.update([](records::AppSettingProps props) {
      props.openLogs = true;
      return props;
    });
    // The lists as a profile application leaves them, full.
    providers.logs.set(records::BoundedList<records::Log>(500));
    for (long n = 0; n < 500; ++n)
      global.appendLog(coreLogLine(n));
    clock.advance(Millis(1000));
  }
};

// One pass of the periodic update with the core's log lines of that second.
QCoro::Task<void> tickWithLog(App* app, long* line, int lines) {
  statusTick(app->providers, app->clock.monotonic().count() / 1000);
  for (int i = 0; i < lines; ++i)
    app->global.appendLog(coreLogLine((*line)++));
  co_return;
}

double millisSince(Busy::time_point start) {
  return std::chrono::duration<double, std::milli>(Busy::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

double residentMegabytes() {
  return static_cast<double>(platform::procmem::ProcessMemory(getpid()).rss) / (1024.0 * 1024.0);
}

const char* verdict(bool ok) {
  return ok ? "ok" : "MISSED";
}

}  // namespace

int main() {
  bool allMet = true;
  {
    App app;
    std::vector<double> ticks;
    for (long second = 1; second <= 600; ++second) {
      const auto start = Busy::now();
      statusTick(app.providers, second);
      ticks.push_back(millisSince(start));
      app.clock.advance(Millis(1000));
    }
    // The first tick of a connection also rebuilds the tray state (it holds the groups).
    const double firstTick = ticks.front();
    ticks.erase(ticks.begin());
    const double median = percentile(ticks, 0.5), worst = percentile(ticks, 1.0);
    const bool met = worst < 2.0 && firstTick < 2.0;
    allMet = allMet && met;
    std::printf(
        "status tick, %d-line profile: first %.3f ms, then median %.3f ms, p99 %.3f ms, "
        "max %.3f ms (goal < 2 ms: %s)\n",
        kProfileLines, firstTick, median, percentile(ticks, 0.99), worst, verdict(met));
    // When code reads AppGlobalState's runtime record after every tick, each read copies it.
    std::vector<double> readTicks;
    for (long second = 601; second <= 700; ++second) {
      const auto start = Busy::now();
      statusTick(app.providers, second);
      if (app.global.appState()->runTime != second * 1000) std::puts("stale record");
      readTicks.push_back(millisSince(start));
      app.clock.advance(Millis(1000));
    }
    std::printf(
        "  the same tick followed by one read of the runtime record: median %.3f ms, "
        "max %.3f ms (for information)\n",
        percentile(readTicks, 0.5), percentile(readTicks, 1.0));
  }
  {
    App app;
    constexpr int kSeconds = 3, kBatchesPerSecond = 100, kLinesPerBatch = 100;
    std::vector<double> batches;
    long line = 0;
    const auto floodStart = Busy::now();
    for (int batch = 0; batch < kSeconds * kBatchesPerSecond; ++batch) {
      const auto start = Busy::now();
      for (int i = 0; i < kLinesPerBatch; ++i)
        app.global.appendLog(coreLogLine(line++));
      batches.push_back(millisSince(start));
      if (batch % kBatchesPerSecond == 0) statusTick(app.providers, batch / kBatchesPerSecond);
      app.clock.advance(Millis(1000 / kBatchesPerSecond));
    }
    const double busy = millisSince(floodStart) / kSeconds;
    const double worst = percentile(batches, 1.0);
    allMet = allMet && worst < 16.0;
    std::printf(
        "log flood, %d lines/s in batches of %d: %.1f ms of GUI time per second, "
        "%.2f us per line, longest batch %.3f ms (goal no stall > 16 ms: %s)\n",
        kBatchesPerSecond * kLinesPerBatch, kLinesPerBatch, busy,
        1000.0 * busy / (kBatchesPerSecond * kLinesPerBatch), worst, verdict(worst < 16.0));
  }
  {
    App app;
    constexpr int kLinesPerTick = 100;
    long line = 0;
    std::vector<state::AppGlobalState::UpdateTask> tasks{
        [&app, &line] { return tickWithLog(&app, &line, kLinesPerTick); }};
    app.global.startPeriodicUpdate(tasks);  // the first pass runs at once
    const double first = residentMegabytes();
    for (int tick = 1; tick < 3600; ++tick)
      app.clock.advance(Millis(1000));
    const double last = residentMegabytes();
    app.global.stopPeriodicUpdate();
    const bool met = last - first <= 2.0;
    allMet = allMet && met;
    std::printf(
        "memory after 3600 ticks with %d log lines each: %.1f MB -> %.1f MB, "
        "%+.2f MB (goal within 2 MB: %s)\n",
        kLinesPerTick, first, last, last - first, verdict(met));
  }
  return allMet ? 0 : 1;
}
