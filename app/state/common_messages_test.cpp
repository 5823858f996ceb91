#include "app/state/common_messages.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/runtime/manual_clock.h"
#include "app/state/app_global_state.h"
#include "app/state/uuid.h"

namespace nerovik::state {
namespace {

using runtime::Millis;

std::vector<std::string> texts(const std::vector<CommonMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages)
    out.push_back(m.text);
  return out;
}

TEST(UuidTest, VersionFourLayout) {
  const std::regex layout("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuidV4();
    EXPECT_TRUE(std::regex_match(id, layout)) << id;
    variants.insert(id[19]);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_GT(variants.size(), 1u);  // the two free variant bits are random
}

// Messages appear one second apart; each goes about four seconds after it appeared.
TEST(CommonMessagesTest, ThreeMessagesAppearOneSecondApart) {
  runtime::ManualClock clock;
  CommonMessages messages;
  std::vector<std::pair<long long, std::vector<std::string>>> published;
  auto subscription = messages.visible().listen([&](const auto&, const auto& next) {
    published.emplace_back(clock.monotonic().count(), texts(*next));
  });
  messages.show("one");
  messages.show("two");
  messages.show("three");
  clock.advance(Millis(10000));
  using Texts = std::vector<std::string>;
  const std::vector<std::pair<long long, Texts>> expected = {
      {0, {"one"}},
      {1000, {"one", "two"}},
      {2000, {"one", "two", "three"}},
      {4000, {"two", "three"}},
      {5000, {"three"}},
      {6000, {}},
  };
  EXPECT_EQ(published, expected);
  EXPECT_EQ(clock.pendingTimers(), 0);

  // The pump starts again for a later message.
  messages.show("four");
  EXPECT_EQ(texts(messages.visible().value()), Texts{"four"});
  EXPECT_EQ(records::RecordText(messages.visible().value()[0]).rfind("CommonMessage(id: ", 0), 0u);
  EXPECT_EQ(messages.visible().value()[0].duration, std::chrono::seconds(3));
}

TEST(CommonMessagesTest, ShowMessageNeedsAHostAndAText) {
  runtime::ManualClock clock;
  AppGlobalState global;
  CommonMessages messages;
  global.showMessage("dropped");  // no message area yet
  global.setMessageHost(&messages);
  global.showMessage("");
  EXPECT_TRUE(messages.visible().value().empty());
  global.showMessage("shown");
  EXPECT_EQ(texts(messages.visible().value()), std::vector<std::string>{"shown"});
  global.setMessageHost(nullptr);
}

}  // namespace
}  // namespace nerovik::state
