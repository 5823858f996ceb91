#include "adapter/provider/health_check.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "adapter/name_pattern.h"
#include "common/utils/uuid.h"
#include "context/cancel/context.h"
#include "log/log.h"

namespace tarsel::adapter::provider {
namespace asio = boost::asio;
namespace {

// Checks asked for within this time after the last one ended run nothing.
constexpr auto kCheckSharingWindow = std::chrono::seconds(1);

// Coroutine parameters live in the coroutine frame; lambda captures would not.
template <class Job>
asio::awaitable<void> Worker(std::shared_ptr<std::vector<Job>> jobs,
                             std::shared_ptr<std::atomic<size_t>> next,
                             context::ContextPtr lifetime, std::chrono::milliseconds timeout,
                             std::string id, asio::any_io_executor executor) {
  for (size_t i = (*next)++; i < jobs->size(); i = (*next)++) {
    const Job& job = (*jobs)[i];
    auto [ctx, cancel] = context::Context::WithDeadline(lifetime, executor,
                                                        std::chrono::steady_clock::now() + timeout);
    log::Debugln("Health Checking, proxy: %s, url: %s, id: {%s}", job.proxy->Name(), job.url, id);
    auto result = co_await job.proxy->URLTest(ctx, job.url, job.expected);
    (void)result;  // the proxy recorded it
    const bool alive = job.proxy->AliveForTestUrl(job.url);
    const uint16_t last = job.proxy->LastDelayForTestUrl(job.url);
    log::Debugln("Health Checked, proxy: %s, url: %s, alive: %t, delay: %d ms uid: {%s}",
                 job.proxy->Name(), job.url, alive, alive ? last : 0, id);
    cancel();
  }
}

std::string Trim(std::string s) {
  const char* ws = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

HealthCheck::HealthCheck(std::vector<std::shared_ptr<constant::Proxy>> proxies, std::string url,
                         unsigned timeout_ms, unsigned interval_s, bool lazy, Ranges expected,
                         SteadyNow now)
    : url_(url),
      timeout_(timeout_ms == 0 ? 5000 : timeout_ms),
      lazy_(lazy),
      expected_(url.empty() ? Ranges{} : std::move(expected)),
      now_(now ? std::move(now) : SteadyNow([] { return std::chrono::steady_clock::now(); })),
      interval_(url.empty() ? 0 : interval_s),
      proxies_(std::move(proxies)) {
  auto [ctx, cancel] = context::Context::WithCancel(context::Context::Background());
  lifetime_ = ctx;
  cancel_ = cancel;
}

HealthCheck::~HealthCheck() {
  Close();
}

void HealthCheck::Close() {
  if (cancel_) cancel_();
}

void HealthCheck::Touch() {
  last_touch_.store(now_().time_since_epoch().count());
}

void HealthCheck::SetProxies(std::vector<std::shared_ptr<constant::Proxy>> proxies) {
  std::lock_guard lock(mu_);
  proxies_ = std::move(proxies);
}

std::chrono::seconds HealthCheck::Interval() const {
  std::lock_guard lock(mu_);
  return interval_;
}

void HealthCheck::RegisterHealthCheckTask(std::string url, Ranges expected, std::string filter,
                                          unsigned interval_s) {
  url = Trim(std::move(url));
  if (url.empty() || url == url_) {
    log::Debugln("ignore invalid health check url: %s", url);
    return;
  }
  std::set<std::string> pieces;
  filter = Trim(std::move(filter));
  if (!filter.empty()) {
    size_t start = 0;
    while (true) {
      const size_t tick = filter.find('`', start);
      std::string piece =
          Trim(filter.substr(start, tick == std::string::npos ? std::string::npos : tick - start));
      if (!piece.empty()) pieces.insert(piece);
      if (tick == std::string::npos) break;
      start = tick + 1;
    }
  }
  std::lock_guard lock(mu_);
  if (interval_.count() == 0) interval_ = std::chrono::seconds(interval_s);
  auto it = extra_.find(url);
  if (it != extra_.end()) {
    it->second.filters.insert(pieces.begin(), pieces.end());
    log::Debugln("health check url: %s exists", url);
    return;
  }
  extra_[url] = ExtraOption{std::move(expected), std::move(pieces)};
}

void HealthCheck::Collect(const std::string& raw_url, const ExtraOption& option,
                          const std::string& id, std::vector<Job>& jobs) const {
  const std::string url = Trim(raw_url);
  if (url.empty()) {
    log::Debugln("Health Check has been skipped due to testUrl is empty, {%s}", id);
    return;
  }
  std::shared_ptr<const NamePattern> filter;
  if (!option.filters.empty()) {
    std::string joined;
    for (const auto& f : option.filters)
      joined += (joined.empty() ? "" : "|") + f;
    auto compiled = NamePattern::Compile(joined);
    if (!compiled.ok()) {
      // The pieces compiled one by one when the groups were parsed; a joined form that does
      // not is skipped rather than testing proxies nobody asked for.
      log::Warnln("[Provider] health check filter of %s skipped: %v", url, compiled.error());
      return;
    }
    filter = std::move(compiled).value();
  }
  std::vector<std::shared_ptr<constant::Proxy>> proxies;
  {
    std::lock_guard lock(mu_);
    proxies = proxies_;
  }
  for (const auto& p : proxies) {
    if (filter && !filter->Match(p->Name())) continue;
    jobs.push_back(Job{p, url, option.expected});
  }
}

asio::awaitable<void> HealthCheck::RunJobs(std::vector<Job> jobs, std::string id) {
  auto executor = co_await asio::this_coro::executor;
  const size_t workers = std::min(kMaxConcurrentTests, jobs.size());
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  auto done = std::make_shared<Done>(executor, workers);
  auto shared_jobs = std::make_shared<std::vector<Job>>(std::move(jobs));
  auto next = std::make_shared<std::atomic<size_t>>(0);
  for (size_t w = 0; w < workers; ++w) {
    asio::co_spawn(executor, Worker(shared_jobs, next, lifetime_, timeout_, id, executor),
                   [done](std::exception_ptr) { done->try_send(boost::system::error_code{}); });
  }
  for (size_t w = 0; w < workers; ++w) {
    auto r = co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
    (void)r;
  }
}

asio::awaitable<void> HealthCheck::Check() {
  {
    std::lock_guard lock(mu_);
    if (proxies_.empty()) co_return;
  }
  const int64_t finished = finished_.load();
  if (finished != INT64_MIN &&
      now_().time_since_epoch() - std::chrono::steady_clock::duration(finished) <
          kCheckSharingWindow) {
    co_return;
  }
  auto self = shared_from_this();
  // Named first: g++ 12 may destroy a temporary inside a co_await expression twice.
  common::singledo::Single<bool>::AsyncFunction run = [self] { return self->RunCheck(); };
  auto r = co_await single_.DoAsync(run);
  (void)r;
}

asio::awaitable<Result<bool>> HealthCheck::RunCheck() {
  auto self = shared_from_this();
  const std::string id = boost::uuids::to_string(common::utils::NewUUIDV4());
  log::Debugln("Start New Health Checking {%s}", id);
  std::vector<Job> jobs;
  Collect(url_, ExtraOption{expected_, {}}, id, jobs);
  std::map<std::string, ExtraOption> extra;
  {
    std::lock_guard lock(mu_);
    extra = extra_;
  }
  for (const auto& [url, option] : extra)
    Collect(url, option, id, jobs);
  co_await RunJobs(std::move(jobs), id);
  log::Debugln("Finish A Health Checking {%s}", id);
  finished_.store(now_().time_since_epoch().count());
  co_return true;
}

void HealthCheck::CheckBlocking() {
  asio::io_context ioc;
  asio::co_spawn(ioc, Check(), asio::detached);
  ioc.run();
}

asio::awaitable<void> HealthCheck::Process() {
  auto executor = co_await asio::this_coro::executor;
  auto self = shared_from_this();
  asio::co_spawn(executor, Check(), asio::detached);
  auto ticker = std::make_shared<asio::steady_timer>(executor);
  auto stop = lifetime_->AfterFunc(
      [ticker, executor] { asio::post(executor, [ticker] { ticker->cancel(); }); });
  while (!lifetime_->Err()) {
    ticker->expires_after(Interval());
    auto waited = co_await ticker->async_wait(asio::as_tuple(asio::use_awaitable));
    (void)waited;
    if (lifetime_->Err()) break;
    const int64_t touched = last_touch_.load();
    const auto since = touched == INT64_MIN ? std::chrono::steady_clock::duration::max()
                                            : now_().time_since_epoch() -
                                                  std::chrono::steady_clock::duration(touched);
    if (lazy_ && since >= Interval()) {
      log::Debugln("Skip once health check because we are lazy");
      continue;
    }
    co_await Check();
  }
  stop();
}

}  // namespace tarsel::adapter::provider
