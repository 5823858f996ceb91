#include "app/state/app_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace nerovik::state {
namespace {

// Every field takes part in equality, text form and hash, and a copy changed in one field keeps
// the three fields that no operation changes at their constant values.
TEST(AppStateTest, CopyForOneFieldKeepsTheOthers) {
  AppState base = AppState::Initial(10);
  base.isInit = true;
  base.sortNum = 4;
  base.viewSize = {960, 620};
  base.runTime = 1500;
  base.localIp = "192.168.1.5";
  base.brightness = Brightness::dark;
  base.logs = base.logs.Add(records::Log{records::LogLevel::info, "hello", "t"});

  struct Case {
    const char* field;
    std::function<void(AppState&)> change;
  };
  const Case cases[] = {
      {"isInit", [](AppState& s) { s.isInit = false; }},
      {"sortNum", [](AppState& s) { s.sortNum = 5; }},
      {"viewSize",
       [](AppState& s) {
         s.viewSize = {800, 600};
       }},
      {"delayMap", [](AppState& s) { s.delayMap["http://t"]["a"] = 12; }},
      {"groups", [](AppState& s) { s.groups.push_back({}); }},
      {"brightness", [](AppState& s) { s.brightness.reset(); }},
      {"runTime", [](AppState& s) { s.runTime.reset(); }},
      {"localIp", [](AppState& s) { s.localIp = "10.0.0.2"; }},
      {"requests", [](AppState& s) { s.requests = s.requests.Add({}); }},
      {"logs", [](AppState& s) { s.logs = records::BoundedList<records::Log>(500); }},
      {"traffics",
       [](AppState& s) {
         s.traffics = s.traffics.Add({1, {2}, {3}});
       }},
      {"totalTraffic",
       [](AppState& s) {
         s.totalTraffic = {1, {2}, {3}};
       }},
      {"realTunEnable", [](AppState& s) { s.realTunEnable = true; }},
  };
  for (const auto& c : cases) {
    AppState copy = base;
    c.change(copy);
    EXPECT_FALSE(copy == base) << c.field;
    EXPECT_NE(records::RecordText(copy), records::RecordText(base)) << c.field;
    EXPECT_FALSE(copy.backBlock) << c.field;
    EXPECT_TRUE(copy.packages.empty()) << c.field;
    EXPECT_EQ(copy.proxiesQuery, "") << c.field;
    EXPECT_EQ(copy.version, 10) << c.field;
    // Exactly the one field differs, and it takes part in equality, text form and hash.
    std::vector<std::string> differing;
    std::apply(
        [&](const auto&... f) {
          ((records::ValueEquals(copy.*(f.member), base.*(f.member)) ? void()
                                                                     : differing.push_back(f.name)),
           ...);
        },
        records::RecordFields<AppState>());
    EXPECT_EQ(differing, std::vector<std::string>{c.field});
    EXPECT_NE(records::ValueHash(copy), records::ValueHash(base)) << c.field;
  }
}

TEST(AppStateTest, InitialRecordAndTextForm) {
  AppState state = AppState::Initial(10);
  EXPECT_EQ(state.logs.capacity(), 150u);
  EXPECT_EQ(state.requests.capacity(), 150u);
  EXPECT_EQ(state.traffics.capacity(), 30u);
  EXPECT_TRUE(state.totalTraffic == records::Traffic{});
  EXPECT_EQ(records::RecordText(state),
            "AppState(isInit: false, backBlock: false, packages: [], sortNum: 0, viewSize: "
            "Size(0.0, 0.0), delayMap: {}, groups: [], brightness: null, runTime: null, "
            "providers: [], localIp: null, requests: [], version: 10, logs: [], traffics: [], "
            "totalTraffic: 0B↑ 0B↓, proxiesQuery: , realTunEnable: false)");
  state.brightness = Brightness::dark;
  state.delayMap["http://t"]["a"] = std::nullopt;
  EXPECT_NE(records::RecordText(state).find("brightness: Brightness.dark"), std::string::npos);
  EXPECT_NE(records::RecordText(state).find("delayMap: {http://t: {a: null}}"), std::string::npos);
}

// The lists keep the newest entries up to their capacity: 150 at first, 500 after a reset, 30
// for the traffic samples.
TEST(AppStateTest, BoundedListsDropTheOldest) {
  AppState state = AppState::Initial(10);
  for (int i = 0; i < 160; ++i) {
    state.logs = state.logs.Add(records::Log{records::LogLevel::info, std::to_string(i), ""});
    state.traffics = state.traffics.Add(records::Traffic{i, {}, {}});
  }
  EXPECT_EQ(state.logs.items().size(), 150u);
  EXPECT_EQ(state.logs.items().front().payload, "10");
  EXPECT_EQ(state.traffics.items().size(), 30u);
  EXPECT_EQ(state.traffics.items().front().time, 130);
  state.logs = records::BoundedList<records::Log>(500);
  for (int i = 0; i < 600; ++i)
    state.logs = state.logs.Add(records::Log{records::LogLevel::info, std::to_string(i), ""});
  EXPECT_EQ(state.logs.items().size(), 500u);
  EXPECT_EQ(state.logs.items().front().payload, "100");
}

}  // namespace
}  // namespace nerovik::state
