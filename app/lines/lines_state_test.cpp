// The lines view of a group, the Lines page's filters over it, and the walk from a name to the
// proxy really in use.
#include <gtest/gtest.h>

#include "app/lines/line_filter.h"
#include "app/lines/lines_state.h"
#include "app/lines/proxy_card.h"

namespace nerovik::lines {
namespace {

using records::Group;
using records::GroupType;
using records::Proxy;

Group groupOf(std::string name, GroupType type, std::vector<Proxy> members,
              std::optional<std::string> now = std::nullopt) {
  Group group;
  group.name = std::move(name);
  group.type = type;
  group.all = std::move(members);
  group.now = std::move(now);
  return group;
}

TEST(LinesStateTest, SortsMembersIntoLinesNoticesAndTheAutomaticPick) {
  LinesSources sources;
  sources.group = groupOf("节点选择", GroupType::Selector,
                          {{"自动选择", "URLTest", "香港 02"},
                           {"剩余流量：100 GB", "Shadowsocks", std::nullopt},
                           {"DIRECT", "Direct", std::nullopt},
                           {"Nested", "Selector", std::nullopt},
                           {"Chain", "relay", std::nullopt},
                           {"香港 01 2x", "vmess", std::nullopt},
                           {"香港 02", "trojan", std::nullopt},
                           {"Tokyo", "ss", std::nullopt}},
                          "香港 01 2x");
  sources.group->testUrl = "http://t.example/204";
  sources.serverRates = {{"Tokyo", 1.5}, {"tokyo", 9}};
  sources.officialLastUpdate = records::DateTime{1'700'000'000'000'000, false};

  const LinesState state = buildLinesState(sources);
  EXPECT_TRUE(state.ready);
  EXPECT_EQ(state.groupName, "节点选择");
  EXPECT_EQ(state.testUrl, "http://t.example/204");
  const std::vector<LineItem> lines{{"香港 01 2x", "HK", "VMESS", "2.0x"},
                                    {"香港 02", "HK", "TROJAN", std::nullopt},
                                    {"Tokyo", "JP", "SS", "1.50x"}};
  EXPECT_EQ(state.lines, lines);
  EXPECT_EQ(state.infoNodes, std::vector<std::string>{"剩余流量：100 GB"});
  EXPECT_EQ(state.autoPickName, "自动选择");
  EXPECT_EQ(state.autoPickNow, "香港 02");
  EXPECT_EQ(state.currentLine, "香港 01 2x");
  EXPECT_EQ(state.lastUpdateDate, sources.officialLastUpdate);
  EXPECT_FALSE(state.isAutoSelect());
  ASSERT_NE(state.currentLineRecord(), nullptr);
  EXPECT_EQ(state.currentLineRecord()->name, "香港 01 2x");
}

TEST(LinesStateTest, WithoutAGroupOnlyTheUpdateDateIsKept) {
  LinesSources sources;
  sources.officialLastUpdate = records::DateTime{5, true};
  const LinesState state = buildLinesState(sources);
  EXPECT_FALSE(state.ready);
  EXPECT_TRUE(state.lines.empty());
  EXPECT_EQ(state.groupName, std::nullopt);
  EXPECT_EQ(state.lastUpdateDate, sources.officialLastUpdate);
  EXPECT_EQ(state.currentLineRecord(), nullptr);
}

TEST(LinesStateTest, CurrentLineRecordFollowsTheAutomaticPick) {
  LinesState state;
  state.lines = {{"A", "", "SS", {}}, {"B", "", "SS", {}}};
  struct Case {
    std::optional<std::string> current, autoName, autoNow, expected;
  };
  const std::vector<Case> cases{
      {"B", std::nullopt, std::nullopt, "B"},
      {"Gone", std::nullopt, std::nullopt, std::nullopt},
      // Automatic selection on: the automatic group's choice.
      {"Auto", "Auto", "B", "B"},
      // ... and the first line when its choice is no line.
      {"Auto", "Auto", "Gone", "A"},
      {"Auto", "Auto", std::nullopt, "A"},
      // The automatic group exists but the user chose a line.
      {"A", "Auto", "B", "A"},
  };
  for (const auto& c : cases) {
    state.currentLine = c.current;
    state.autoPickName = c.autoName;
    state.autoPickNow = c.autoNow;
    const LineItem* record = state.currentLineRecord();
    EXPECT_EQ(record ? std::optional<std::string>(record->name) : std::nullopt, c.expected)
        << c.current.value_or("-") << " auto " << c.autoNow.value_or("-");
  }
}

TEST(LinesStateTest, NameIndexFindsTheLastLineOfANameAndSurvivesCopies) {
  auto state = std::make_unique<LinesState>();
  state->lines = {{"A", "HK", "SS", {}}, {"B", "", "SS", {}}, {"A", "JP", "SS", {}}};
  ASSERT_NE(state->lineByName("A"), nullptr);
  EXPECT_EQ(state->lineByName("A")->region, "JP");
  EXPECT_EQ(state->lineByName("C"), nullptr);
  // A copy shares the built index but must answer from its own lines.
  const LinesState copy = *state;
  state.reset();
  ASSERT_NE(copy.lineByName("B"), nullptr);
  EXPECT_EQ(copy.lineByName("B"), &copy.lines[1]);
}

std::vector<LineItem> sampleLines() {
  return {{"香港 01", "HK", "SS", {}},      {"Tokyo 01", "JP", "SS", {}},
          {"Hong Kong 02", "HK", "SS", {}}, {"Relay node", "", "SS", {}},
          {"hkbn edge", "", "SS", {}},      {"台湾 01", "TW", "SS", {}}};
}

std::vector<std::string> namesOf(const std::vector<LineItem>& lines) {
  std::vector<std::string> names;
  for (const auto& line : lines)
    names.push_back(line.name);
  return names;
}

TEST(LineFilterTest, SearchMatchesNamesRegionNamesAndCodes) {
  const auto lines = sampleLines();
  struct Case {
    QString query;
    bool english;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases{
      // "hk" finds every Hong Kong line by its code, and names containing it.
      {"hk", true, {"香港 01", "Hong Kong 02", "hkbn edge"}},
      {" HK ", false, {"香港 01", "Hong Kong 02", "hkbn edge"}},
      // 香港 by the Chinese region name only while the interface is Chinese.
      {"香港", false, {"香港 01", "Hong Kong 02"}},
      {"香港", true, {"香港 01"}},
      {"hong kong", true, {"香港 01", "Hong Kong 02"}},
      {"hong kong", false, {"Hong Kong 02"}},
      // Lines without a region read as "Other".
      {"other", true, {"Relay node", "hkbn edge"}},
      {"jp", true, {"Tokyo 01"}},
      {"   ", true, namesOf(lines)},
      {"", false, namesOf(lines)},
      {"nothing", true, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(namesOf(searchLines(lines, c.query, c.english)), c.names)
        << c.query.toStdString() << (c.english ? " en" : " zh");
}

TEST(LineFilterTest, RegionChipsCountLinesWithOtherLast) {
  const auto chips = regionChips(sampleLines(), "JP", false);
  std::vector<std::tuple<std::string, QString, int, bool>> seen;
  for (const auto& chip : chips)
    seen.emplace_back(chip.code, chip.label, chip.count, chip.selected);
  const std::vector<std::tuple<std::string, QString, int, bool>> expected{{"all", "全部", 6, false},
                                                                          {"HK", "香港", 2, false},
                                                                          {"JP", "日本", 1, true},
                                                                          {"TW", "台湾", 1, false},
                                                                          {"", "其他", 2, false}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(regionChips(sampleLines(), "all", true).front().label, "All");
  EXPECT_EQ(regionChips(sampleLines(), "all", true).back().label, "Other");
}

TEST(LineFilterTest, ARefreshThatRemovesTheChosenRegionFallsBackToAll) {
  auto lines = sampleLines();
  EXPECT_EQ(namesOf(filteredLines(lines, "TW", "", true)), std::vector<std::string>{"台湾 01"});
  lines.pop_back();  // the refresh drops the only Taiwan line
  EXPECT_EQ(effectiveRegion("TW", regionCounts(lines)), "all");
  EXPECT_EQ(filteredLines(lines, "TW", "", true).size(), lines.size());
  EXPECT_TRUE(regionChips(lines, "TW", true).front().selected);
  // Region first, then the search.
  EXPECT_EQ(namesOf(filteredLines(lines, "HK", "02", true)),
            std::vector<std::string>{"Hong Kong 02"});
  EXPECT_EQ(namesOf(filteredLines(lines, "", "edge", true)), std::vector<std::string>{"hkbn edge"});
}

TEST(LineFilterTest, EmptyTableTextSaysWhetherASearchFoundNothing) {
  EXPECT_EQ(emptyTableText("x", false), "没有匹配的节点");
  EXPECT_EQ(emptyTableText("x", true), "No matching nodes");
  EXPECT_EQ(emptyTableText("  ", false), "这个地区还没有线路");
  EXPECT_EQ(emptyTableText("", true), "No lines in this region yet");
}

TEST(ProxyCardTest, WalksGroupsToTheProxyInUse) {
  std::vector<Group> groups{
      groupOf("Auto", GroupType::URLTest, {{"A", "ss", {}}, {"B", "ss", {}}}, "B"),
      groupOf("Pick", GroupType::Selector, {{"Auto", "URLTest", {}}, {"A", "ss", {}}}),
      groupOf("Empty", GroupType::Selector, {}),
      groupOf("Ping", GroupType::Selector, {{"Pong", "Selector", {}}}, "Pong"),
      groupOf("Pong", GroupType::Selector, {{"Ping", "Selector", {}}}, "Ping"),
  };
  groups[0].testUrl = "http://auto/204";
  groups[1].testUrl = "http://pick/204";
  const records::TextMap selected{{"Pick", "Auto"}};
  struct Case {
    std::string name;
    ProxyCardState expected;
  };
  const std::vector<Case> cases{
      {"A", {"A", std::nullopt}},
      {"", {"", std::nullopt}},
      // A URLTest group: its own choice, with its own test URL.
      {"Auto", {"B", "http://auto/204"}},
      // Through the user's choice into the URLTest group.
      {"Pick", {"B", "http://auto/204"}},
      // A Selector with neither a choice nor a current member stays itself.
      {"Empty", {"Empty", std::nullopt}},
      // Groups that select each other end the walk instead of looping.
      {"Ping", {"Ping", std::nullopt}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolveProxyCard(groups, selected, {c.name, std::nullopt}), c.expected) << c.name;
}

TEST(ProxyCardTest, TestTargetTakesTheGroupsUrlThenThePagesThenTheSettings) {
  std::vector<Group> groups{groupOf("Auto", GroupType::URLTest, {{"A", "ss", {}}}, "A")};
  groups[0].testUrl = "http://auto/204";
  EXPECT_EQ(delayTestTarget(groups, {}, "Auto", "http://page/204", "http://settings/204"),
            (DelayTarget{"A", "http://auto/204"}));
  EXPECT_EQ(delayTestTarget(groups, {}, "X", "http://page/204", "http://settings/204"),
            (DelayTarget{"X", "http://page/204"}));
  EXPECT_EQ(delayTestTarget(groups, {}, "X", "", "http://settings/204"),
            (DelayTarget{"X", "http://settings/204"}));
  EXPECT_EQ(delayTestTarget(groups, {}, "", "", "http://settings/204"), std::nullopt);
}

}  // namespace
}  // namespace nerovik::lines
