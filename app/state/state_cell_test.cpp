#include "app/state/state_cell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/records/settings_parts.h"

namespace nerovik::state {
namespace {

// A different object is a change even when equal by value; numbers compare by value.
TEST(StateCellTest, ChangeMeansAnotherObjectOrAnotherNumber) {
  StateCell<std::vector<int>> list("listProvider", {1, 2});
  StateCell<std::int64_t> number("sortNumProvider", 3);
  StateCell<std::optional<std::int64_t>> maybe("runTimeProvider", std::nullopt);
  int listChanges = 0, numberChanges = 0, maybeChanges = 0;
  auto a = list.listen([&](const auto&, const auto&) { ++listChanges; });
  auto b = number.listen([&](const auto&, const auto&) { ++numberChanges; });
  auto c = maybe.listen([&](const auto&, const auto&) { ++maybeChanges; });
  EXPECT_EQ(listChanges + numberChanges + maybeChanges, 0);  // never on subscribing

  list.set(std::vector<int>{1, 2});  // equal content, new object
  EXPECT_EQ(listChanges, 1);
  list.set(list.get());  // the same object
  EXPECT_EQ(listChanges, 1);
  number.set(3);
  EXPECT_EQ(numberChanges, 0);
  number.update([](std::int64_t n) { return n + 1; });
  EXPECT_EQ(numberChanges, 1);
  maybe.set(std::nullopt);
  EXPECT_EQ(maybeChanges, 0);
  maybe.set(std::optional<std::int64_t>(5));
  maybe.set(std::optional<std::int64_t>(5));
  EXPECT_EQ(maybeChanges, 1);
  EXPECT_EQ(list.debugName(), "listProvider");
}

TEST(StateCellTest, ListenersGetPreviousAndNextAndCanLeaveWhileNotified) {
  StateCell<std::string> text("textProvider", "a");
  std::vector<std::string> seen;
  Subscription second;
  auto first = text.listen([&](const auto& previous, const auto& next) {
    seen.push_back(*previous + ">" + *next);
    second.cancel();  // leaves before its turn
  });
  second = text.listen([&](const auto&, const auto&) { seen.push_back("second"); });
  text.set(std::string("b"));
  EXPECT_EQ(seen, std::vector<std::string>{"a>b"});
  first.cancel();
  text.set(std::string("c"));
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(text.listenerCount(), 0);
}

// A computed value is current before any listener of its source runs, and tells its own
// listeners only when it differs by value.
TEST(StateCellTest, ComputedRecomputesBeforeListenersAndOnlyOnValueChange) {
  StateCell<records::NetworkProps> network("networkSettingProvider", {});
  auto systemProxy =
      Select("systemProxy", network, [](const records::NetworkProps& p) { return p.systemProxy; });
  std::vector<bool> seenBySourceListener;
  auto early = network.listen(
      [&](const auto&, const auto&) { seenBySourceListener.push_back(systemProxy->value()); });
  int selectionChanges = 0;
  auto late = systemProxy->listen([&](const auto&, const auto&) { ++selectionChanges; });

  network.update([](records::NetworkProps p) {
    p.autoSetSystemDns = !p.autoSetSystemDns;  // another member
    return p;
  });
  EXPECT_EQ(selectionChanges, 0);
  network.update([](records::NetworkProps p) {
    p.systemProxy = !p.systemProxy;
    return p;
  });
  EXPECT_EQ(selectionChanges, 1);
  EXPECT_EQ(seenBySourceListener, (std::vector<bool>{true, false}));
}

TEST(StateCellTest, SubscriptionMayOutliveItsCell) {
  Subscription subscription;
  {
    StateCell<int> cell("cell", 0);
    subscription = cell.listen([](const auto&, const auto&) {});
  }
  subscription.cancel();  // no crash, nothing to end
  EXPECT_FALSE(subscription.active());
}

}  // namespace
}  // namespace nerovik::state
