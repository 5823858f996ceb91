#include "bridge/hub.h"

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/send.h"
#include "bridge/workers.h"
#include "tunnel/statistic/manager.h"

namespace tarsel::bridge {
namespace {

using namespace std::chrono_literals;

// The application's end: every reply line, parsed, by id.
class Replies final : public LineWriter {
 public:
  void WriteLine(std::string line) override {
    std::lock_guard lock(mu_);
    Json reply = Json::parse(line);
    by_id_[reply["id"].get<std::string>()].push_back(std::move(reply));
    arrived_.notify_all();
  }
  // Waits up to `timeout` until every id of `ids` has a reply; false when one is missing.
  bool WaitFor(const std::vector<std::string>& ids, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return arrived_.wait_for(lock, timeout, [&] {
      for (const std::string& id : ids) {
        if (by_id_.find(id) == by_id_.end()) return false;
      }
      return true;
    });
  }
  std::vector<Json> Of(const std::string& id) {
    std::lock_guard lock(mu_);
    const auto it = by_id_.find(id);
    return it == by_id_.end() ? std::vector<Json>{} : it->second;
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& [id, replies] : by_id_)
      n += replies.size();
    return n;
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::map<std::string, std::vector<Json>> by_id_;
};

size_t ThreadsOfThisProcess() {
  size_t threads = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++threads;
  }
  closedir(dir);
  return threads;
}

ActionResult ReplyTo(const Action& action) {
  return ActionResult{action.Id, action.Method, Json(), 0, 0};
}

class Dispatching : public ::testing::Test {
 protected:
  void SetUp() override { SetBridgeConnection(&replies_); }
  void TearDown() override { SetBridgeConnection(nullptr); }
  Replies replies_;
};

TEST_F(Dispatching, ThousandsQueuedBehindTheBridgeLockAllCompleteOnBoundedThreads) {
  tunnel::statistic::DefaultManager();  // its ticker thread starts on first use
  const size_t threads_before = ThreadsOfThisProcess();
  // The test holds the bridge lock as a long "setupConfig" does.
  std::unique_lock held(BridgeLock());

  const char* locked_methods[] = {"getConnections", "getProxies", "closeConnection",
                                  "getExternalProviders", "changeProxy"};
  std::vector<std::string> locked_ids;
  for (int i = 0; i < 3000; ++i) {
    Action action{"locked-" + std::to_string(i), locked_methods[i % 5], Json("{}")};
    locked_ids.push_back(action.Id);
    Dispatch(action, ReplyTo(action));
  }
  // Requests that take no lock are answered while the others wait.
  std::vector<std::string> fast_ids;
  for (int i = 0; i < 200; ++i) {
    Action action{"fast-" + std::to_string(i), i % 2 ? "getIsInit" : "getTotalTraffic", Json()};
    fast_ids.push_back(action.Id);
    Dispatch(action, ReplyTo(action));
  }
  EXPECT_TRUE(replies_.WaitFor(fast_ids, 10s));
  EXPECT_EQ(replies_.Count(), fast_ids.size());
  // A thread per request would be 3,200 threads; the pools hold four and one.
  EXPECT_LE(RequestWorkers().Threads() + LockedWorkers().Threads(), 5u);
  EXPECT_LE(ThreadsOfThisProcess(), threads_before + 5);

  held.unlock();
  ASSERT_TRUE(replies_.WaitFor(locked_ids, 30s));
  for (const std::string& id : locked_ids) {
    const std::vector<Json> replies = replies_.Of(id);
    ASSERT_EQ(replies.size(), 1u) << id;
    EXPECT_EQ(replies[0]["code"], 0) << id;
  }
  EXPECT_EQ(replies_.Count(), locked_ids.size() + fast_ids.size());
  // Every locked request released the lock: one more gets it.
  Action last{"last", "getConnections", Json()};
  Dispatch(last, ReplyTo(last));
  EXPECT_TRUE(replies_.WaitFor({"last"}, 10s));
}

// A thread starter for pools whose threads the test controls: `fail` makes every start fail
// as at the process's thread limit; otherwise the thread is "started" but never runs.
struct Starter {
  bool fail = false;
  std::vector<std::function<void()>> never_run;
  WorkerPool::ThreadStarter Get() {
    return [this](std::function<void()> work) {
      if (fail)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      never_run.push_back(std::move(work));
    };
  }
};

TEST_F(Dispatching, ARequestThatCannotBeQueuedIsAnsweredWithTheError) {
  struct Case {
    const char* name;
    bool thread_start_fails;
    size_t max_queued;
    int requests;
    std::string refusal;  // the error text of the refused requests
  };
  const Case cases[] = {
      {"thread limit", true, 100, 3, "requests: cannot start a thread: "},
      {"queue full", false, 2, 5, "requests: too many tasks waiting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The starter never runs a thread, so the pools may end with the case.
    Starter starter{c.thread_start_fails, {}};
    WorkerPool requests("requests", 1, c.max_queued, starter.Get());
    WorkerPool locked("locked requests", 1, c.max_queued, starter.Get());
    RequestDispatcher dispatcher(requests, locked);
    std::vector<std::string> refused;
    for (int i = 0; i < c.requests; ++i) {
      Action action{std::string(c.name) + std::to_string(i), "getIsInit", Json()};
      dispatcher.Dispatch(action, ReplyTo(action));
      if (static_cast<size_t>(i) >= (c.thread_start_fails ? 0 : c.max_queued)) {
        refused.push_back(action.Id);
      }
    }
    ASSERT_TRUE(replies_.WaitFor(refused, 1s));
    for (const std::string& id : refused) {
      const std::vector<Json> replies = replies_.Of(id);
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(replies[0]["method"], "getIsInit");
      EXPECT_EQ(replies[0]["code"], -1);
      EXPECT_EQ(replies[0]["data"].get<std::string>().rfind(c.refusal, 0), 0u) << replies[0].dump();
    }
  }
  // The queued ones were not answered: nothing else arrived.
  EXPECT_EQ(replies_.Count(), 3u + 3u);
}

TEST_F(Dispatching, MethodsOutsideTheTableGetNoReply) {
  Action unknown{"u", "getisinit", Json()};
  Dispatch(unknown, ReplyTo(unknown));
  Action known{"k", "getIsInit", Json()};
  Dispatch(known, ReplyTo(known));
  ASSERT_TRUE(replies_.WaitFor({"k"}, 10s));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(replies_.Of("u").empty());
}

}  // namespace
}  // namespace tarsel::bridge
