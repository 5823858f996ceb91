/*
 * Drives the toasts with a manual clock to check replacement, display times to the millisecond,
 * and that each button's action runs at most once. In each test the clock is declared first and so
 * outlives the toasts and their timer.
 */
#include "app/ui/toasts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/runtime/manual_clock.h"

namespace nerovik::ui {
namespace {

using runtime::Millis;

TEST(ToastsTest, SecondReplacesTheFirstAtOnceAndTheFirstNeverComesBack) {
  runtime::ManualClock clock;
  Toasts toasts;
  toasts.show("first");
  EXPECT_EQ(toasts.icon(), "check_circle");
  clock.advance(Millis(2000));
  toasts.show("second", true);
  EXPECT_TRUE(toasts.visible());
  EXPECT_EQ(toasts.message(), "second");
  EXPECT_EQ(toasts.icon(), "error");
  EXPECT_EQ(toasts.serial(), 2);

  // 2000 + 600 ms is exactly when the first toast would have ended, had its timer not been
  // restarted.
  clock.advance(Millis(600));  // the first toast's end passes: the second stays
  EXPECT_TRUE(toasts.visible());
  // 600 + 1999 ms makes 2599, one short of the second toast's end.
  clock.advance(Millis(1999));
  EXPECT_TRUE(toasts.visible());
  clock.advance(Millis(1));  // 2.6 s after the second appeared
  EXPECT_FALSE(toasts.visible());
  clock.advance(Millis(10'000));
  EXPECT_FALSE(toasts.visible());
  // Hiding leaves the message in place; only the visible flag changes.
  EXPECT_EQ(toasts.message(), "second");
}

TEST(ToastsTest, AnActionToastStaysSixSecondsAndItsButtonRunsOnce) {
  runtime::ManualClock clock;
  Toasts toasts;
  int renewed = 0;
  toasts.showAction("Your plan has expired, please renew first", "Renew", [&] { ++renewed; });
  EXPECT_TRUE(toasts.error());
  EXPECT_EQ(toasts.actionLabel(), "Renew");
  // Well past the 2600 ms of a plain toast, which shows that the longer time replaced the one set
  // by show.
  clock.advance(Millis(5999));
  EXPECT_TRUE(toasts.visible());
  toasts.runAction();
  EXPECT_FALSE(toasts.visible());
  // The first press has moved the action out, so this one finds nothing and the count stays 1.
  toasts.runAction();
  EXPECT_EQ(renewed, 1);

  // A plain toast replaces it and takes its button away.
  toasts.showAction("No active plan, please buy one first", "Buy", [&] { ++renewed; });
  toasts.show("Subscription updated");
  EXPECT_TRUE(toasts.actionLabel().isEmpty());
  // The action belonged to the replaced toast and was cleared by show, so the count does not move.
  toasts.runAction();
  EXPECT_EQ(renewed, 1);
  clock.advance(Millis(6000));
  EXPECT_FALSE(toasts.visible());

  // Left alone, an action toast goes after six seconds, and its button with it.
  toasts.showAction("Your plan has expired, please renew first", "Renew", [&] { ++renewed; });
  clock.advance(Millis(5999));
  EXPECT_TRUE(toasts.visible());
  clock.advance(Millis(1));
  EXPECT_FALSE(toasts.visible());
  // The timeout ran hide, which dropped the action together with the toast.
  toasts.runAction();
  EXPECT_EQ(renewed, 1);
  toasts.showActions("Network unreachable", {{"Retry", [&] { ++renewed; }}});
  clock.advance(Millis(6000));
  EXPECT_FALSE(toasts.visible());
  // Index 0 is still in range after the timeout, but its callback has been cleared, so the call
  // passes the range check and runs nothing.
  toasts.runActionAt(0);
  EXPECT_EQ(renewed, 1);
}

TEST(ToastsTest, AToastWithSeveralActionsRunsTheOnePressedOnce) {
  runtime::ManualClock clock;
  Toasts toasts;
  std::vector<std::string> ran;
  toasts.showActions("Network unreachable", {{"Retry", [&] { ran.push_back("retry"); }},
                                             {"Switch line", [&] { ran.push_back("line"); }}});
  EXPECT_TRUE(toasts.error());
  EXPECT_EQ(toasts.actionLabels(), (QStringList{"Retry", "Switch line"}));
  EXPECT_TRUE(toasts.actionLabel().isEmpty());
  clock.advance(Millis(5999));
  EXPECT_TRUE(toasts.visible());
  toasts.runActionAt(1);
  // The press on index 1 emptied the list, so 0 is now out of range, just as 7 is.
  toasts.runActionAt(0);
  toasts.runActionAt(7);
  EXPECT_FALSE(toasts.visible());
  EXPECT_EQ(ran, std::vector<std::string>{"line"});

  // Any later toast takes the buttons away.
  toasts.showActions("Network unreachable", {{"Retry", [&] { ran.push_back("retry"); }}});
  // showAction clears the list through show, so the old Retry entry can no longer be reached by
  // its index.
  toasts.showAction("Your plan has expired, please renew first", "Renew", [] {});
  EXPECT_TRUE(toasts.actionLabels().isEmpty());
  toasts.runActionAt(0);
  EXPECT_EQ(ran, std::vector<std::string>{"line"});
}

TEST(ToastsTest, GivenIconWins) {
  runtime::ManualClock clock;
  Toasts toasts;
  // Without the third argument a toast that is no error would get "check_circle".
  toasts.show("Performance overlay off", false, "speed");
  EXPECT_EQ(toasts.icon(), "speed");
  clock.advance(Millis(3000));
}

}  // namespace
}  // namespace nerovik::ui
