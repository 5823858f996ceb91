#pragma once
// HealthCheck: tests every proxy of a provider against the provider's URL and the URLs that
// groups registered, at most ten tests at a time and at most one check at a time per provider.
// The proxies record the results themselves; groups read them when they choose a member.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/singledo/single.h"
#include "common/utils/ranges.h"
#include "constant/adapters.h"

namespace tarsel::adapter::provider {

using Ranges = common::utils::IntRanges<uint16_t>;
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// How many tests one check runs at the same time.
inline constexpr size_t kMaxConcurrentTests = 10;

class HealthCheck : public std::enable_shared_from_this<HealthCheck> {
 public:
  // A timeout of 0 means 5000 ms; an empty url clears the interval and the expected status.
  HealthCheck(std::vector<std::shared_ptr<constant::Proxy>> proxies, std::string url,
              unsigned timeout_ms, unsigned interval_s, bool lazy, Ranges expected,
              SteadyNow now = {});
  ~HealthCheck();

  // The periodic task: one check at once, then one per interval unless lazy and untouched.
  boost::asio::awaitable<void> Process();
  // One check now; returns when it (or the check it joined) has finished. Within a second of
  // the end of the last check it returns at once.
  boost::asio::awaitable<void> Check();
  // The same for callers outside the engine's tasks: runs the check on the calling thread.
  void CheckBlocking();

  void RegisterHealthCheckTask(std::string url, Ranges expected, std::string filter,
                               unsigned interval_s);
  void Touch();
  void Close();

  void SetProxies(std::vector<std::shared_ptr<constant::Proxy>> proxies);
  std::chrono::seconds Interval() const;
  const std::string& Url() const { return url_; }
  const Ranges& ExpectedStatus() const { return expected_; }

 private:
  struct ExtraOption {
    Ranges expected;
    std::set<std::string> filters;
  };
  struct Job {
    std::shared_ptr<constant::Proxy> proxy;
    std::string url;
    Ranges expected;
  };
  void Collect(const std::string& url, const ExtraOption& option, const std::string& id,
               std::vector<Job>& jobs) const;
  boost::asio::awaitable<Result<bool>> RunCheck();
  boost::asio::awaitable<void> RunJobs(std::vector<Job> jobs, std::string id);

  context::ContextPtr lifetime_;
  std::function<void()> cancel_;
  const std::string url_;
  const std::chrono::milliseconds timeout_;
  const bool lazy_;
  const Ranges expected_;
  SteadyNow now_;

  mutable std::mutex mu_;  // extra_, interval_ and proxies_
  std::map<std::string, ExtraOption> extra_;
  std::chrono::seconds interval_;
  std::vector<std::shared_ptr<constant::Proxy>> proxies_;
  std::atomic<int64_t> last_touch_{INT64_MIN};  // steady-clock ticks; INT64_MIN: never
  // Joins callers that arrive while a check runs; the one-second sharing window after a check
  // is kept by `finished_` on the injectable clock.
  common::singledo::Single<bool> single_{std::chrono::steady_clock::duration::zero()};
  std::atomic<int64_t> finished_{INT64_MIN};  // steady-clock ticks; INT64_MIN: never
};

}  // namespace tarsel::adapter::provider
