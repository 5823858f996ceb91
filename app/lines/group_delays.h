#pragma once

#include <qcoro/qcorotask.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/records/core_reports.h"
#include "app/records/values.h"
#include "app/runtime/single_flight.h"
#include "app/storage/delay_cache.h"

namespace nerovik::lines {

class DelayTestApi;

// A member worth measuring: no notice, automatic group, Selector or Relay group, or built-in.
bool isTestableLine(const records::Proxy& member);

// Where a delay test stands in the app: the groups and choices that say which proxy a name
// uses, the settings' test URL, the delays shown, and the per-profile delay cache.
struct DelayTestContext {
  std::vector<records::Group> groups;
  records::TextMap selectedMap;
  std::string settingsTestUrl;
  DelayTestApi* api = nullptr;
  storage::DelayState* state = nullptr;
  storage::DelayCache* cache = nullptr;
};

// Measures the named lines in two passes, at most 12 at a time. Each line shows 0 while its
// first measurement runs. Lines that got no answer (below 0) or a slow one (above 1500 ms) are
// measured once more and keep the better positive value. The results are cached after each
// pass (the second marks the test URL as fully tested) and the sort counter moves on.
QCoro::Task<void> runDelayJobs(std::vector<std::string> names,
                               std::optional<std::string> groupTestUrl, DelayTestContext context);

// The delay test of every testable member of `group`, with the group's test URL; nothing
// without a group.
QCoro::Task<void> testGroupDelays(std::optional<records::Group> group, DelayTestContext context);

// Whether a group test is due for `url`: no full pass was cached for it, the last one ended more
// than 600 s before `nowMs`, or one of `names` shows no delay for it.
bool isDelayTestDue(const storage::DelayCache& cache, const storage::DelayState& state,
                    const std::string& url, const std::vector<std::string>& names,
                    std::int64_t nowMs);

// The one group test of the app: a caller that comes while one runs waits for that one; the
// next caller after it ended starts a new one.
class SharedGroupTest {
 public:
  using Start = std::function<QCoro::Task<void>()>;
  QCoro::Task<void> run(Start start);
  bool running() const { return flight_.pending(); }

 private:
  runtime::SingleFlight<bool> flight_;
};

}  // namespace nerovik::lines
