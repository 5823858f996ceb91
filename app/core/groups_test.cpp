#include "app/core/groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nerovik::core {
namespace {

using records::GroupType;
using records::Json;
using records::Mode;
using records::TextMap;

Group group(std::string name, GroupType type, std::vector<Proxy> all = {},
            std::optional<bool> hidden = false, std::optional<std::string> now = std::nullopt) {
  Group g;
  g.name = std::move(name);
  g.type = type;
  g.all = std::move(all);
  g.hidden = hidden;
  g.now = std::move(now);
  return g;
}

Proxy member(std::string name, std::string type = "Shadowsocks") {
  return Proxy{std::move(name), std::move(type), std::nullopt};
}

std::vector<std::string> names(const std::vector<Group>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups)
    out.push_back(g.name);
  return out;
}

TEST(Groups, ReshapesTheProxiesAnswer) {
  const Json answer = Json::parse(R"({
    "GLOBAL": {"name": "GLOBAL", "type": "Selector", "all": ["Auto", "Lines", "hk", "gone"],
               "now": "Lines", "hidden": false, "testUrl": "", "icon": ""},
    "Lines": {"name": "Lines", "type": "Selector", "all": ["hk", "missing", "Auto"],
              "now": "hk", "hidden": false, "testUrl": "", "icon": "i"},
    "Auto": {"name": "Auto", "type": "URLTest", "now": "hk", "hidden": true},
    "hk": {"name": "hk", "type": "Shadowsocks", "udp": true}
  })");
  const auto groups = groupsFromProxies(answer);
  ASSERT_EQ(names(groups), (std::vector<std::string>{"GLOBAL", "Auto", "Lines"}));
  EXPECT_EQ(groups[2].all.size(), 2u);  // a member without an entry is dropped
  EXPECT_EQ(groups[2].all[0].name, "hk");
  EXPECT_EQ(groups[2].all[1].now, "hk");
  EXPECT_EQ(groups[2].icon, "i");
  EXPECT_TRUE(groups[1].all.empty());  // an entry without "all" gets none
  EXPECT_EQ(groups[0].all.size(), 3u);

  EXPECT_TRUE(groupsFromProxies(Json::object()).empty());
  EXPECT_THROW(groupsFromProxies(Json::parse(R"({"hk": {"name": "hk", "type": "Direct"}})")),
               records::JsonReadError);  // no GLOBAL: the refresh stores an empty list
  EXPECT_THROW(groupsFromProxies(Json::parse(R"({"GLOBAL": {"name": "GLOBAL", "type": "Odd"}})")),
               records::JsonReadError);
}

TEST(Groups, ClassifiesMembers) {
  struct Case {
    Proxy member;
    bool builtIn, autoGroup, info, selectable;
  };
  const Case cases[] = {
      {member("hk 01"), false, false, false, true},
      {member("direct", "Selector"), true, false, false, false},
      {member("x", "RejectDrop"), true, false, false, false},
      {member("Best", "URLTest"), false, true, false, false},
      {member("my-auto-pick", "Selector"), false, true, false, false},
      {member("自动选择", "Selector"), false, true, false, false},
      {member("剩余流量：10 GB"), false, false, true, false},
      {member("EXPIRE: 2025-01-01"), false, false, true, false},
      {member("官网 example.com"), false, false, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isBuiltInOutbound(c.member), c.builtIn) << c.member.name;
    EXPECT_EQ(isAutoGroup(c.member), c.autoGroup) << c.member.name;
    EXPECT_EQ(isInfoNodeName(c.member.name), c.info) << c.member.name;
    EXPECT_EQ(isSelectable(c.member), c.selectable) << c.member.name;
  }
  EXPECT_TRUE(isSelectableNamed(member("hk"), "hk"));
  EXPECT_FALSE(isSelectableNamed(member("hk"), "jp"));
}

TEST(Groups, MainGroup) {
  const Group global = group("GLOBAL", GroupType::Selector);
  struct Case {
    std::vector<Group> groups;
    std::optional<std::string> main;
  };
  const Case cases[] = {
      {{global, group("🚀 节点选择", GroupType::Selector), group("Auto", GroupType::URLTest)},
       "🚀 节点选择"},
      {{global, group("Fast", GroupType::URLTest), group("Mine", GroupType::Selector)}, "Mine"},
      {{global}, "GLOBAL"},
      {{global, group("Proxy", GroupType::Selector, {}, true), group("B", GroupType::URLTest)},
       "B"},
      {{global, group("NoFlag", GroupType::Selector, {}, std::nullopt)}, "NoFlag"},
      {{group("a", GroupType::URLTest, {}, true)}, "a"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto main = mainGroup(c.groups);
    EXPECT_EQ(main ? std::optional(main->name) : std::nullopt, c.main);
  }
}

TEST(Groups, ListedGroupsCurrentLineAndAutomaticChoice) {
  const std::vector<Group> groups = {
      group("GLOBAL", GroupType::Selector, {member("Lines", "Selector")}),
      group("Lines", GroupType::Selector,
            {member("hk"), member("jp"), member("Auto", "URLTest"), member("剩余 1G"),
             member("DIRECT", "Direct")},
            false, "Auto"),
      group("Hidden", GroupType::Selector, {}, true),
      group("NoFlag", GroupType::Selector, {}, std::nullopt),
  };
  EXPECT_EQ(names(currentGroups(Mode::rule, groups)), std::vector<std::string>{"Lines"});
  EXPECT_EQ(names(currentGroups(Mode::global, groups)).size(), 4u);
  EXPECT_TRUE(currentGroups(Mode::direct, groups).empty());
  EXPECT_FALSE(needsAutoSelection(Mode::direct, groups, {}));

  struct Case {
    TextMap selected;
    std::optional<std::string> line;
    bool needsAuto;
  };
  const Case cases[] = {
      {{}, "Auto", true},                    // follows an automatic group nobody chose
      {{{"Lines", "jp"}}, "jp", false},      // the user's choice
      {{{"Lines", "gone"}}, "Auto", false},  // a stale choice: the line falls back, no auto
      {{{"Lines", "Auto"}}, "Auto", false},  // chosen explicitly
      {{{"Lines", "剩余 1G"}}, "剩余 1G", true},
      {{{"Lines", "DIRECT"}}, "DIRECT", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(currentLineOf(groups[1], c.selected), c.line);
    EXPECT_EQ(needsAutoSelection(Mode::rule, groups, c.selected), c.needsAuto)
        << c.line.value_or("none");
  }
  // A group without members keeps the choice in force.
  EXPECT_EQ(currentLineOf(group("Empty", GroupType::Selector), {{"Empty", "x"}}), "x");
}

TEST(Groups, PickGroupMemberForGlobal) {
  const Group global =
      group("GLOBAL", GroupType::Selector,
            {member("Lines", "Selector"), member("hk"), member("DIRECT", "Direct")});
  const Group lines = group("Lines", GroupType::Selector, {member("hk")});
  const Group other = group("Other", GroupType::Selector, {member("hk")});
  struct Case {
    const Group* group;
    std::optional<std::string> line;
    std::optional<std::string> pick;
  };
  const Case cases[] = {
      {&global, "hk", std::nullopt}, {&lines, "hk", "Lines"},          {&lines, "DIRECT", "Lines"},
      {&other, "hk", "hk"},          {&other, "DIRECT", std::nullopt}, {&other, "", std::nullopt},
      {&other, "jp", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pickGroupMember(global, *c.group, c.line), c.pick) << c.group->name;
}

TEST(Groups, SelectionIsStoredOnlyWhenItChanges) {
  records::Profile profile;
  profile.id = "p";
  profile.isUpdating = true;
  const auto changed = withSelection(profile, "Lines", "hk");
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed->selectedMap.Find("Lines"), "hk");
  EXPECT_FALSE(changed->isUpdating);
  EXPECT_FALSE(withSelection(*changed, "Lines", "hk"));
}

}  // namespace
}  // namespace nerovik::core
