/*
 * Runs LinesController against groups and a selection map held in memory, and compares the calls
 * it makes. The rig's callbacks write selections and recent-line reports into one ordered list, so
 * the tests check the order as well as the content. A selection also lands in the map, where the
 * controller finds it on its next question.
 */
#include "app/lines/lines_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nerovik::desktop {
namespace {

records::Proxy member(std::string name, std::string type = "Shadowsocks") {
  records::Proxy proxy;
  proxy.name = std::move(name);
  proxy.type = std::move(type);
  return proxy;
}

// `now` without a value stands for a group that reports no current line.
records::Group group(std::string name, std::vector<records::Proxy> members,
                     std::optional<std::string> now) {
  records::Group made;
  made.name = std::move(name);
  made.all = std::move(members);
  made.now = std::move(now);
  return made;
}

struct LinesRig {
  std::vector<records::Group> groups;
  records::TextMap selected;
  std::vector<std::string> calls;
  // The callbacks capture this rig, so it is built in place: a copy's callbacks would still use
  // the first rig. They read `groups` at each call, which lets a test fill it after construction.
  LinesController lines{
      "Proxy", LinesController::Parts{
                   [this] { return groups; }, [this] { return selected; },
                   [this](const std::string& g, const std::string& line) {
                     calls.push_back("select " + g + " " + line);
                     selected.Set(g, line);
                   },
                   [this](const std::string& line) { calls.push_back("recent " + line); }}};
};

// Auto uses Paris while Tokyo is listed first, so a result of Paris comes from the automatic pick
// and not from the first-line fallback.
std::vector<records::Group> withAutoPick(std::optional<std::string> proxyNow) {
  return {group("Proxy", {member("Auto", "URLTest"), member("Tokyo"), member("Paris")}, proxyNow),
          group("Auto", {member("Tokyo"), member("Paris")}, "Paris")};
}

TEST(LinesControllerTest, AutoSelectOnAndOff) {
  struct Case {
    const char* title;
    std::vector<records::Group> groups;
    bool on;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"on selects the automatic pick", withAutoPick("Tokyo"), true, {"select Proxy Auto"}},
      {"off keeps the line the automatic pick was using",
       withAutoPick("Auto"),
       false,
       {"select Proxy Paris", "recent Paris"}},
      {"off with a fixed line keeps it",
       withAutoPick("Tokyo"),
       false,
       {"select Proxy Tokyo", "recent Tokyo"}},
      {"on without an automatic pick does nothing",
       {group("Proxy", {member("Tokyo")}, "Tokyo")},
       true,
       {}},
      {"off in a group without lines does nothing", {group("Proxy", {}, std::nullopt)}, false, {}},
      {"off without a current line takes the first line",
       {group("Proxy", {member("Tokyo"), member("Paris")}, std::nullopt)},
       false,
       {"select Proxy Tokyo", "recent Tokyo"}},
      {"another group's name: nothing", {group("Other", {member("Tokyo")}, "Tokyo")}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    LinesRig rig;
    rig.groups = c.groups;
    rig.lines.setAutoSelect(c.on);
    EXPECT_EQ(rig.calls, c.calls);
  }
}

TEST(LinesControllerTest, AHandPickedLineSwitchesAutomaticSelectionOffFirst) {
  LinesRig rig;
  rig.groups = withAutoPick("Auto");
  EXPECT_TRUE(rig.lines.isAutoSelect());
  rig.lines.chooseLine("Tokyo");
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"select Proxy Paris", "recent Paris",
                                                 "select Proxy Tokyo", "recent Tokyo"}));
  // The groups still report Auto as Proxy's current line, so false here comes from the map, where
  // the last selection left Tokyo.
  EXPECT_FALSE(rig.lines.isAutoSelect());
}

}  // namespace
}  // namespace nerovik::desktop
