#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/runtime/generation.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/serial_chain.h"
#include "app/runtime/single_flight.h"
#include "app/runtime/sleep.h"
#include "app/runtime/with_timeout.h"
#include "app/runtime/worker.h"

namespace nerovik::runtime {
namespace {

// A call that answers `value` after `delay`, or fails then when `value` is negative.
QCoro::Task<int> answerAfter(Millis delay, int value) {
  co_await sleepFor(delay);
  if (value < 0) throw std::runtime_error("connection lost");
  co_return value;
}

// Starts `task` detached and records what it gave.
template <class T, class Sink>
void keep(QCoro::Task<T> task, Sink sink) {
  [](QCoro::Task<T> t, Sink s) -> QCoro::Task<> { s(co_await std::move(t)); }(std::move(task),
                                                                              sink);
}

TEST(WithTimeout, TellsAnsweredTimedOutAndLostApart) {
  ManualClock clock;
  struct Case {
    Millis answerAfter;
    int answer;
    Outcome outcome;
    int value;
    const char* error;
  };
  const Case cases[] = {
      {Millis(100), 7, Outcome::answered, 7, ""},
      {Millis(900), 7, Outcome::timedOut, -1, "timed out"},
      {Millis(100), -5, Outcome::lost, -1, "connection lost"},
  };
  for (const auto& c : cases) {
    std::vector<Timed<int>> results;
    keep(withTimeout(answerAfter(c.answerAfter, c.answer), Millis(500), -1),
         [&](Timed<int> t) { results.push_back(t); });
    clock.advance(Millis(1000));
    ASSERT_EQ(results.size(), 1u);  // a late answer completes nobody
    EXPECT_EQ(results[0].outcome, c.outcome);
    EXPECT_EQ(results[0].value, c.value);
    EXPECT_EQ(results[0].error.toStdString(), c.error);
    EXPECT_EQ(clock.pendingTimers(), 0);
  }
}

TEST(SerialChain, RunsInOrderAndAFailureBlocksNothing) {
  ManualClock clock;
  SerialChain chain;
  std::vector<std::string> log;
  // Each step owns a text and a function, as real callers' closures do.
  auto step = [&](std::string name, Millis took, bool fail) {
    std::function<std::string()> stamp = [&clock] {
      return std::to_string(clock.monotonic().count());
    };
    return [&log, stamp, name, took, fail]() -> QCoro::Task<int> {
      log.push_back(name + " starts at " + stamp());
      co_await sleepFor(took);
      if (fail) throw std::runtime_error(name + " failed");
      co_return 1;
    };
  };
  auto record = [&](QCoro::Task<int> task) {
    [](QCoro::Task<int> t, std::vector<std::string>& out) -> QCoro::Task<> {
      try {
        co_await std::move(t);
      } catch (const std::exception& e) {
        out.push_back(e.what());
      }
    }(std::move(task), log);
  };
  record(chain.run(step("a", Millis(300), false)));
  record(chain.run(step("b", Millis(100), true)));
  record(chain.run(step("c", Millis(100), false)));
  EXPECT_FALSE(chain.idle());
  clock.advance(Millis(1000));
  // The next task starts the moment the failed one ends, before its caller hears of it.
  EXPECT_EQ(log, (std::vector<std::string>{"a starts at 0", "b starts at 300", "c starts at 400",
                                           "b failed"}));
  EXPECT_TRUE(chain.idle());
}

TEST(SingleFlight, SharesThePendingCallAndForgetsAFailure) {
  ManualClock clock;
  SingleFlight<int> flight;
  int starts = 0;
  int answer = -1;  // the first load fails
  auto load = [&]() -> QCoro::Task<int> {
    ++starts;
    return answerAfter(Millis(100), answer);
  };
  std::vector<std::string> seen;
  auto call = [&] {
    [](QCoro::Task<int> t, std::vector<std::string>& out) -> QCoro::Task<> {
      try {
        out.push_back(std::to_string(co_await std::move(t)));
      } catch (const std::exception& e) {
        out.push_back(e.what());
      }
    }(flight.run(load), seen);
  };
  call();
  call();
  clock.advance(Millis(100));
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"connection lost", "connection lost"}));
  EXPECT_FALSE(flight.pending());

  answer = 42;
  call();
  call();
  clock.advance(Millis(100));
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(seen.back(), "42");
  EXPECT_EQ(seen.size(), 4u);
}

TEST(Generation, OnlyTheLatestTokenIsCurrent) {
  Generation generation;
  auto first = generation.current();
  auto second = generation.advance();
  EXPECT_FALSE(generation.isCurrent(first));
  EXPECT_TRUE(generation.isCurrent(second));
}

TEST(RunOnWorker, ResumesOnTheCallersThreadWithTheValueOrTheLabelledFailure) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  auto* gui = QThread::currentThread();
  QThread* ranOn = nullptr;
  int value = QCoro::waitFor(runOnWorker("sum", [&] {
    ranOn = QThread::currentThread();
    return 20 + 22;
  }));
  EXPECT_EQ(value, 42);
  EXPECT_NE(ranOn, gui);
  EXPECT_EQ(QThread::currentThread(), gui);

  // QCoro's waitFor never returns when the awaited task throws: catch inside a coroutine.
  auto failure = QCoro::waitFor([]() -> QCoro::Task<std::string> {
    try {
      co_await runOnWorker("decode", []() -> int { throw std::invalid_argument("bad bytes"); });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no failure";
  }());
  EXPECT_EQ(failure, "decode: bad bytes");

  // Work that gives a text is told apart from a failure.
  const std::string owned(100, 'x');  // a capture that owns heap memory
  EXPECT_EQ(QCoro::waitFor(runOnWorker("text", [owned] { return owned + "!"; })), owned + "!");

  // What the work takes out of itself is freed on the worker, not afterwards on this thread: a
  // large configuration's tree takes about as long to free as to write.
  std::atomic<QThread*> freedOn = nullptr;
  struct Probe {
    explicit Probe(std::atomic<QThread*>& where) : freedOn(where) {}
    ~Probe() { freedOn = QThread::currentThread(); }
    std::atomic<QThread*>& freedOn;
  };
  struct TakesItsData {
    mutable std::shared_ptr<Probe> data;
    bool operator()() const {
      const auto held = std::move(data);
      return held != nullptr;
    }
  };
  EXPECT_TRUE(QCoro::waitFor(runOnWorker("free", TakesItsData{std::make_shared<Probe>(freedOn)})));
  EXPECT_NE(freedOn.load(), nullptr);
  EXPECT_NE(freedOn.load(), gui);
}

}  // namespace
}  // namespace nerovik::runtime
