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

template <class T>
QCoro::Task<> store(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  T value = co_await std::move(task);
  *out = std::move(value);
}

template <class T>
std::shared_ptr<std::optional<T>> keep(QCoro::Task<T> task) {
  auto slot = std::make_shared<std::optional<T>>();
  store<T>(std::move(task), slot);
  return slot;
}

Json reply(const std::string& id, Json data, const std::string& method = "getIsInit") {
  return Json{{"id", id}, {"method", method}, {"data", std::move(data)}, {"code", 0}, {"Port", 0}};
}

struct Fixture {
  std::vector<Json> pushed;
  std::vector<QString> logged;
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
  ASSERT_TRUE(result->has_value());
  EXPECT_TRUE(**result);
}

}  // namespace
}  // namespace nerovik::core
