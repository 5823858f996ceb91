#include "app/ui/run_serialized.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/runtime/manual_clock.h"
#include "app/runtime/sleep.h"

namespace nerovik::ui {
namespace {

using runtime::Millis;

QCoro::Task<int> step(std::vector<std::string>* log, std::string name, int waitMs, bool fail) {
  log->push_back(name + " start");
  co_await runtime::sleepFor(Millis(waitMs));
  log->push_back(name + " end");
  if (fail) throw std::runtime_error(name);
  co_return waitMs;
}

QCoro::Task<> collect(QCoro::Task<int> task, std::vector<std::string>* outcomes) {
  try {
    const int value = co_await std::move(task);
    outcomes->push_back(std::to_string(value));
  } catch (const std::exception& e) {
    outcomes->push_back(std::string("failed ") + e.what());
  }
}

TEST(RunSerializedTest, ActionsRunOneAfterAnotherAndAFailureBlocksNothing) {
  runtime::ManualClock clock;
  std::vector<std::string> log;
  std::vector<std::string> outcomes;
  auto first = runSerialized<int>([&log] { return step(&log, "a", 300, true); });
  auto second = runSerialized<int>([&log] { return step(&log, "b", 100, false); });
  auto waitFirst = collect(std::move(first), &outcomes);
  auto waitSecond = collect(std::move(second), &outcomes);
  clock.advance(Millis(1000));
  EXPECT_EQ(log, (std::vector<std::string>{"a start", "a end", "b start", "b end"}));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"failed a", "100"}));
  EXPECT_TRUE(appSerialChain().idle());
}

}  // namespace
}  // namespace nerovik::ui
