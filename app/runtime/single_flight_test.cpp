#include "app/runtime/single_flight.h"

#include <gtest/gtest.h>

#include <QString>

#include "app/runtime/manual_clock.h"
#include "app/runtime/sleep.h"

namespace nerovik::runtime {
namespace {

QCoro::Task<QStringList> listAfterASecond() {
  co_await sleepFor(Millis(1'000));
  co_return QStringList{"first", "second"};
}

QCoro::Task<> collect(QCoro::Task<QStringList> task, std::vector<QStringList>* out) {
  out->push_back(co_await std::move(task));
}

// Values that own memory: every caller must get the whole value, not what the caller resumed
// before it left behind.
TEST(SingleFlightValues, EveryCallerOfOneFlightGetsTheWholeValue) {
  ManualClock clock;
  SingleFlight<QStringList> flight;
  std::vector<QStringList> seen;
  for (int i = 0; i < 3; ++i)
    collect(flight.run([] { return listAfterASecond(); }), &seen);
  clock.advance(Millis(1'000));
  ASSERT_EQ(seen.size(), 3u);
  for (const QStringList& list : seen)
    EXPECT_EQ(list, (QStringList{"first", "second"}));
}

}  // namespace
}  // namespace nerovik::runtime
