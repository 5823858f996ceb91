#include "app/lines/group_delays.h"

#include <QString>
#include <set>

#include "app/core/groups.h"
#include "app/lines/delay_probe.h"
#include "app/lines/proxy_card.h"
#include "app/lines/run_pool.h"

namespace nerovik::lines {
namespace {

// Slower than this the first measurement is taken again.
constexpr std::int64_t kRetestAboveMs = 1500;
// A full pass this recent makes a new group test unnecessary.
constexpr std::int64_t kFreshPassMs = 600'000;

struct DelayJob {
  std::string name;
  std::string url;
  std::int64_t result = kNoDelayValue;
};

struct JobRun {
  std::vector<DelayJob> jobs;
  DelayTestContext context;
};

std::vector<records::Delay> resultsOf(const std::vector<DelayJob>& jobs) {
  std::vector<records::Delay> delays;
  for (const auto& job : jobs)
    delays.push_back({job.name, job.url, job.result});
  return delays;
}

QCoro::Task<void> firstMeasurement(std::shared_ptr<JobRun> run, std::size_t index) {
  DelayJob& job = run->jobs[index];
  run->context.state->setDelay({job.name, job.url, 0});  // 0: a test is under way
  auto probe = probeDelay(*run->context.api, job.name, job.url);
  const std::int64_t result = co_await std::move(probe);
  job.result = result;
  run->context.cache->remove(job.name);
  run->context.state->setDelay({job.name, job.url, result});
}

QCoro::Task<void> secondMeasurement(std::shared_ptr<JobRun> run, std::size_t index) {
  DelayJob& job = run->jobs[index];
  auto probe = probeDelay(*run->context.api, job.name, job.url);
  const std::int64_t result = co_await std::move(probe);
  if (result > 0 && (job.result < 1 || result < job.result)) {
    job.result = result;
    run->context.state->setDelay({job.name, job.url, result});
  }
}

QCoro::Task<void> bothPasses(std::shared_ptr<JobRun> run) {
  auto first =
      std::make_shared<PoolWork>([run](std::size_t index) { return firstMeasurement(run, index); });
  auto firstPass = runPool(run->jobs.size(), first);
  co_await std::move(firstPass);
  run->context.cache->save(resultsOf(run->jobs), false);

  std::vector<std::size_t> again;
  for (std::size_t i = 0; i < run->jobs.size(); ++i)
    if (run->jobs[i].result < 0 || run->jobs[i].result > kRetestAboveMs) again.push_back(i);
  auto second = std::make_shared<PoolWork>(
      [run, again](std::size_t index) { return secondMeasurement(run, again[index]); });
  auto secondPass = runPool(again.size(), second);
  co_await std::move(secondPass);
  run->context.cache->save(resultsOf(run->jobs), true);
  run->context.state->nextSortNum();
}

QCoro::Task<bool> runToEnd(std::shared_ptr<SharedGroupTest::Start> start) {
  auto test = (*start)();
  co_await std::move(test);
  co_return true;
}

QCoro::Task<void> awaitFlight(QCoro::Task<bool> flight) {
  co_await std::move(flight);
}

}  // namespace

bool isTestableLine(const records::Proxy& member) {
  if (core::isInfoNodeName(member.name) || core::isAutoGroup(member) ||
      core::isBuiltInOutbound(member))
    return false;
  const QString type = QString::fromStdString(member.type).toLower();
  return type != QLatin1String("selector") && type != QLatin1String("relay");
}

QCoro::Task<void> runDelayJobs(std::vector<std::string> names,
                               std::optional<std::string> groupTestUrl, DelayTestContext context) {
  auto run = std::make_shared<JobRun>();
  std::set<std::string> seen;
  for (const auto& name : names) {
    if (!seen.insert(name).second) continue;
    const auto card = resolveProxyCard(context.groups, context.selectedMap, {name, std::nullopt});
    if (card.proxyName.empty()) continue;
    const std::string url = card.testUrl && !card.testUrl->empty()
                                ? *card.testUrl
                                : realTestUrl(groupTestUrl, context.settingsTestUrl);
    run->jobs.push_back({card.proxyName, url});
  }
  if (run->jobs.empty()) co_return;
  run->context = std::move(context);
  auto passes = bothPasses(run);
  co_await std::move(passes);
}

QCoro::Task<void> testGroupDelays(std::optional<records::Group> group, DelayTestContext context) {
  if (!group) co_return;
  std::vector<std::string> names;
  for (const auto& member : group->all)
    if (isTestableLine(member)) names.push_back(member.name);
  auto jobs = runDelayJobs(std::move(names), group->testUrl, std::move(context));
  co_await std::move(jobs);
}

bool isDelayTestDue(const storage::DelayCache& cache, const storage::DelayState& state,
                    const std::string& url, const std::vector<std::string>& names,
                    std::int64_t nowMs) {
  const auto entry = cache.entries().find(url);
  if (entry == cache.entries().end() || !entry->second.pass) return true;
  if (nowMs - *entry->second.pass > kFreshPassMs) return true;
  for (const auto& name : names)
    if (!state.delayOf(url, name)) return true;
  return false;
}

QCoro::Task<void> SharedGroupTest::run(Start start) {
  auto held = std::make_shared<Start>(std::move(start));
  return awaitFlight(flight_.run([held] { return runToEnd(held); }));
}

}  // namespace nerovik::lines
