/*
 * Exercises PendingReplies on a clock that moves only when a test advances it, so replies,
 * time-outs and clean-ups come in a chosen order. waitFor() starts a wait and parks its result in
 * a shared optional, which stays empty while the caller is still waiting. The test then feeds
 * reply lines, advances the clock or ends the connection, and reads the optional. The clock is
 * declared before the Fixture so that it is destroyed after it: the destructor of PendingReplies
 * still cancels timers.
 */
#include "app/core/pending_replies.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/manual_clock.h"

namespace nerovik::core {
namespace {

using runtime::ManualClock;
using runtime::Millis;
using runtime::Outcome;
using runtime::Timed;

// `out` is a by-value parameter, so the coroutine frame shares ownership of the optional and can
// fill it however late the task ends.
template <class T>
QCoro::Task<> store(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  T value = co_await std::move(task);
  *out = std::move(value);
}

template <class T>
std::shared_ptr<std::optional<T>> keep(QCoro::Task<T> task) {
  auto slot = std::make_shared<std::optional<T>>();
  // The returned task is dropped on purpose. A QCoro task starts running at once and goes on after
  // its Task object is gone, so the value still arrives in `slot`.
  store<T>(std::move(task), slot);
  return slot;
}

Json reply(const std::string& id, Json data, const std::string& method = "getIsInit") {
  return Json{{"id", id}, {"method", method}, {"data", std::move(data)}, {"code", 0}, {"Port", 0}};
}

struct Fixture {
  std::vector<Json> pushed;
  std::vector<QString> logged;
  // The sinks write into the two vectors above, which are declared first and therefore outlive
  // `pending`.
  PendingReplies pending{[this](const Json& m) { pushed.push_back(m); },
                         [this](const QString& t) { logged.push_back(t); }};
};

QCoro::Task<bool> unwrapBool(PendingReplies& pending, std::string id) {
  auto timed = co_await pending.wait<bool>(std::move(id), Millis(30'000), false);
  co_return timed.value;
}

TEST(PendingReplies, ReplyCompletesItsCallerThroughNestedTasks) {
  ManualClock clock;
  Fixture f;
  auto result = keep(unwrapBool(f.pending, "a"));
  f.pending.dispatchLine(reply("a", true));
  // Nothing runs between the dispatch and this check: setting the slot's event has to resume
  // awaitSlot, the race, wait() and unwrapBool before dispatchLine returns.
  ASSERT_TRUE(result->has_value());
  EXPECT_TRUE(**result);
}

template <class T>
std::shared_ptr<std::optional<Timed<T>>> waitFor(PendingReplies& pending, std::string id,
                                                 Millis timeout, T onTimeout) {
  auto task = pending.wait<T>(std::move(id), timeout, std::move(onTimeout));
  return keep(std::move(task));
}

TEST(PendingReplies, AMapReplyReachesItsCallerUncopied) {
  // A list of thousands of proxies is handed on: copying it (and freeing the copies) stalled
  // the GUI thread for tens of milliseconds.
  ManualClock clock;
  Fixture f;
  auto map = waitFor<Json>(f.pending, "m", Millis(5'000), typedDefault<Json>());
  Json line = reply("m", Json{{"GLOBAL", Json{{"name", "GLOBAL"}}}}, "getProxies");
  // Moving a JSON object hands over its nodes, so this address stays valid up to the caller. A
  // copy anywhere on the way would put GLOBAL at another address and fail the last check.
  const Json* global = &line["data"]["GLOBAL"];
  f.pending.dispatchLine(std::move(line));
  ASSERT_TRUE(map->has_value());
  EXPECT_EQ((*map)->value["GLOBAL"]["name"], "GLOBAL");
  EXPECT_EQ(&(*map)->value["GLOBAL"], global);
}

TEST(PendingReplies, TimeOutsGiveTheTypedDefaultOrTheCallersValue) {
  ManualClock clock;
  Fixture f;
  auto flag = waitFor<bool>(f.pending, "b", Millis(30'000), typedDefault<bool>());
  auto text = waitFor<std::string>(f.pending, "t", Millis(30'000), typedDefault<std::string>());
  auto map = waitFor<Json>(f.pending, "m", Millis(5'000), typedDefault<Json>());
  // The one wait here whose time-out value differs from its typed default, which would be the
  // empty text.
  auto delay = waitFor<std::string>(f.pending, "d", Millis(6'000), std::string("{\"value\":-1}"));
  // One millisecond short of the 6000 ms wait and well past the 5000 ms one, so just the map has
  // timed out.
  clock.advance(Millis(5'999));
  ASSERT_TRUE(map->has_value());
  EXPECT_EQ((*map)->value, Json::object());
  EXPECT_EQ((*map)->outcome, Outcome::timedOut);
  EXPECT_FALSE(delay->has_value());
  clock.advance(Millis(1));
  ASSERT_TRUE(delay->has_value());
  EXPECT_EQ((*delay)->value, "{\"value\":-1}");
  // 5999 + 1 + 24000 reaches exactly 30000 ms, the time-out of the remaining two.
  clock.advance(Millis(24'000));
  ASSERT_TRUE(flag->has_value() && text->has_value());
  EXPECT_FALSE((*flag)->value);
  EXPECT_EQ((*text)->value, "");
  clock.advance(Millis(300));
  EXPECT_EQ(f.pending.size(), 0u);  // every entry is cleaned up 300 ms after its time-out
}

TEST(PendingReplies, LateRepeatedUnknownAndUnfitRepliesCompleteNobody) {
  ManualClock clock;
  Fixture f;
  auto late = waitFor<std::string>(f.pending, "late", Millis(1'000), std::string("timed out"));
  auto twice = waitFor<std::string>(f.pending, "twice", Millis(1'000), std::string());
  auto unfit = waitFor<bool>(f.pending, "unfit", Millis(1'000), false);

  f.pending.dispatchLine(reply("twice", "first"));
  // The entry is still registered but its slot is done, so dispatch returns before it touches the
  // value or the log.
  f.pending.dispatchLine(reply("twice", "second"));
  f.pending.dispatchLine(reply("nobody", "x"));
  // complete() throws before it sets the event. The exception is logged and the slot stays open,
  // so this caller goes on waiting for its time-out.
  f.pending.dispatchLine(reply("unfit", "not a boolean"));
  ASSERT_TRUE(twice->has_value());
  EXPECT_EQ((*twice)->value, "first");
  EXPECT_FALSE(unfit->has_value());
  ASSERT_EQ(f.logged.size(), 1u);
  EXPECT_TRUE(f.logged[0].startsWith("unfit error expected a boolean"));

  clock.advance(Millis(1'000));
  // The time-out ends the race but not the slot, so this reply still finds the entry and fills it.
  // The caller already has its result, which must not change.
  f.pending.dispatchLine(reply("late", "after the time-out"));  // before the clean-up
  clock.advance(Millis(300));
  f.pending.dispatchLine(reply("late", "after the clean-up"));
  ASSERT_TRUE(late->has_value() && unfit->has_value());
  EXPECT_EQ((*late)->value, "timed out");
  EXPECT_EQ((*late)->outcome, Outcome::timedOut);
  EXPECT_FALSE((*unfit)->value);
}

TEST(PendingReplies, ALossGivesEveryCallerItsTypedDefaultNotItsTimeOutValue) {
  ManualClock clock;
  Fixture f;
  auto delay = waitFor<std::string>(f.pending, "d", Millis(6'000), std::string("{\"value\":-1}"));
  auto proxies = waitFor<Json>(f.pending, "p", Millis(5'000), typedDefault<Json>());
  // A non-empty reason makes awaitSlot throw CoreLost, which the race reports as `lost`; wait()
  // then replaces the value with the typed default.
  f.pending.failAll("core socket closed");
  ASSERT_TRUE(delay->has_value() && proxies->has_value());
  EXPECT_EQ((*delay)->value, "");
  EXPECT_EQ((*delay)->outcome, Outcome::lost);
  EXPECT_EQ((*delay)->error, "core socket closed");
  EXPECT_EQ((*proxies)->value, Json::object());
  // No clock step is needed here, because failAll takes the whole map out before it completes the
  // slots.
  EXPECT_EQ(f.pending.size(), 0u);
}

TEST(PendingReplies, MessagesArePushedAndUnreadableLinesThrow) {
  ManualClock clock;
  Fixture f;
  // A message needs no waiting caller: the empty id finds no slot, and the data is pushed all the
  // same.
  f.pending.dispatchLine(Json{{"id", ""},
                              {"method", "message"},
                              {"data", {{"type", "loaded"}, {"data", "p"}}},
                              {"code", 0}});
  // Logged instead of pushed, which is why both counts below are one.
  f.pending.dispatchLine(Json{{"method", "message"}, {"data", "not a map"}});
  ASSERT_EQ(f.pushed.size(), 1u);
  EXPECT_EQ(f.pushed[0]["type"], "loaded");
  EXPECT_EQ(f.logged.size(), 1u);

  const Json unreadable[] = {
      Json::array(),
      Json{{"id", "a"}},
      Json{{"id", "a"}, {"method", "noSuchMethod"}},
      Json{{"id", "a"}, {"method", "getIsInit"}, {"code", 1}},
      Json{{"id", 5}, {"method", "getIsInit"}},
  };
  for (const Json& line : unreadable)
    EXPECT_THROW(f.pending.dispatchLine(line), BridgeReadError) << line.dump();
  // Absent or null id and code read as none and success.
  EXPECT_NO_THROW(f.pending.dispatchLine(Json{{"method", "getIsInit"}, {"code", nullptr}}));
  // Dispatch ignores the code, and without an id there is nobody to complete, so the line has no
  // effect.
  EXPECT_NO_THROW(f.pending.dispatchLine(Json{{"method", "getIsInit"}, {"code", -1}}));
}

}  // namespace
}  // namespace nerovik::core
