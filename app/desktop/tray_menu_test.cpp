/*
 * Drives the tray menu against a fake tray and checks the entries, the tooltip and the callbacks
 * that come out of it. The rig joins a preferences file in a temporary directory, the list of
 * recent lines, the fake tray and callbacks that append to one log. A test sets a flag on the rig,
 * sets off a rebuild and reads the result from the fake. Choosing an entry by its id, or clicking
 * the icon, goes the other way, from the tray back into the callbacks. The plan line and the
 * tooltip cut are free functions and are tested on their own.
 */
#include "app/desktop/tray_menu.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/lines/recent_tray_lines.h"
#include "app/storage/preferences_file.h"
#include "platform/tray/fake_tray.h"

namespace nerovik::desktop {
namespace {

using ::platform::tray::MenuEntry;

// Builds a selector group whose entries are `names` in the given order. `now` is the selected
// entry; it is not checked against the names.
records::Group linesGroup(std::vector<std::string> names, std::string now) {
  records::Group group;
  group.name = "Proxy";
  group.type = records::GroupType::Selector;
  group.now = now;
  for (auto& name : names) {
    records::Proxy proxy;
    proxy.name = name;
    proxy.type = "Shadowsocks";
    group.all.push_back(proxy);
  }
  return group;
}

// GLOBAL selects the group "Proxy", which in turn selects Tokyo, and that is the line the tooltips
// name. Only Tokyo, Osaka and Paris exist as lines here, so any other remembered name has no place
// in the submenu.
state::TrayState trayState(bool connected, records::Mode mode = records::Mode::rule) {
  state::TrayState state;
  state.isStart = connected;
  state.mode = mode;
  state.locale = "en";
  records::Group global = linesGroup({"Proxy"}, "Proxy");
  global.name = "GLOBAL";
  state.groups = {global, linesGroup({"Tokyo", "Osaka", "Paris"}, "Tokyo")};
  return state;
}

// Flattens a menu into strings that compare in one step. A submenu shows only its first child:
// "Recent lines" holding Osaka and Paris becomes "Recent lines {Osaka...}". A test that cares
// about the later children calls this on `children` instead.
std::vector<std::string> labels(const std::vector<MenuEntry>& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu) {
    std::string label = item.kind == MenuEntry::Kind::separator ? "-" : item.label;
    if (item.checked) label += " [x]";
    if (!item.children.empty()) label += " {" + labels(item.children).front() + "...}";
    out.push_back(label);
  }
  return out;
}

// The text is taken by value so that it lives in the coroutine's frame. The task never suspends,
// so the outcome can be checked right after the entry is chosen.
QCoro::Task<std::optional<std::string>> answer(std::optional<std::string> text) {
  co_return text;
}
// Counts the exit instead of ending the test program; the counter has to outlive the call.
QCoro::Task<> noExit(int* exits) {
  ++*exits;
  co_return;
}

// `menu` comes last on purpose: its parts refer to the tray, the recent lines and, through `this`,
// the other members, so these must be built before it and destroyed after it. The parts are filled
// by position and have to keep the order of the struct. The subscription and the figures are left
// at their defaults, so no tooltip of the rig has a plan line.
struct TrayRig {
  QTemporaryDir dir;
  std::unique_ptr<storage::PreferencesFile> preferences =
      storage::PreferencesFile::open(dir.path() + "/shared_preferences.json");
  RecentTrayLines recent{preferences.get()};
  ::platform::tray::FakeTray tray;
  std::vector<std::string> calls;
  std::vector<std::string> recentAtSelect;  // the newest recent line when a line was selected
  std::optional<std::string> refusal;
  bool signedIn = true;
  std::optional<bool> supportOffered = false;  // none: reading the configuration fails
  int exits = 0;
  DesktopTrayMenu menu{DesktopTrayMenu::Parts{
      tray, "icon.png", recent, [this] { calls.push_back("show"); },
      [this] {
        calls.push_back("toggle");
        return answer(refusal);
      },
      [this](const std::string& text) { calls.push_back("message " + text); },
      [this](records::Mode mode) {
        // Tells only global mode apart; rule and direct would both be logged as "mode other".
        calls.push_back(mode == records::Mode::global ? "mode global" : "mode other");
      },
      [this](const std::string& line) {
        calls.push_back("select " + line);
        // Reads the list inside the callback, which shows whether the line was remembered before
        // it was selected or only afterwards.
        recentAtSelect.push_back(recent.load().empty() ? "" : recent.load().front());
      },
      [this] { return noExit(&exits); },
      [this](const std::string& line) { calls.push_back("log " + line); },
      [this] { return signedIn; },
      [this] {
        if (!supportOffered) throw std::runtime_error("no configuration");
        return *supportOffered;
      },
      [this] { calls.push_back("support"); }}};
};

TEST(TrayMenuTest, MenuAndTooltipFollowTheState) {
  TrayRig rig;
  rig.menu.update(trayState(false));
  // Nothing has been remembered yet, so there is no submenu between "Connect" and the first
  // separator.
  EXPECT_EQ(labels(rig.tray.menu),
            (std::vector<std::string>{"Show", "Connect", "-", "Rule mode [x]", "Global mode", "-",
                                      "Exit"}));
  EXPECT_EQ(rig.tray.tooltip, "Nerovik · Disconnected\nLine: Tokyo");
  EXPECT_EQ(rig.tray.icon, "icon.png");

  rig.recent.remember("Berlin");  // no longer among the lines: not offered
  rig.recent.remember("Paris");
  rig.menu.update(trayState(true, records::Mode::direct));
  EXPECT_EQ(labels(rig.tray.menu), (std::vector<std::string>{"Show", "Disconnect", "-", "Rule mode",
                                                             "Global mode", "-", "Exit"}))
      << "direct mode has no lines and checks no mode";
  EXPECT_EQ(rig.tray.tooltip, "Nerovik · Connected");

  // A state without a locale gets the Chinese texts. It is also back in rule mode, so the submenu
  // that direct mode left out returns, headed by Paris as the newest line.
  auto chinese = trayState(true);
  chinese.locale = std::nullopt;
  rig.menu.update(chinese);
  EXPECT_EQ(labels(rig.tray.menu),
            (std::vector<std::string>{"显示", "断开连接", "最近使用的线路 {Paris...}", "-",
                                      "规则模式 [x]", "全局模式", "-", "退出"}));
  EXPECT_EQ(rig.tray.tooltip, "Nerovik · 已连接\n线路: Tokyo");
}

TEST(TrayMenuTest, SignedOutTheTrayOffersNoLinesAndNamesNone) {
  TrayRig rig;
  rig.recent.remember("Paris");
  rig.signedIn = false;
  // Connected, in rule mode and with Paris remembered: the sign-in flag alone keeps the submenu
  // and the tooltip's line away.
  rig.menu.update(trayState(true));
  EXPECT_EQ(labels(rig.tray.menu),
            (std::vector<std::string>{"Show", "Disconnect", "-", "Rule mode [x]", "Global mode",
                                      "-", "Exit"}));
  EXPECT_EQ(rig.tray.tooltip, "Nerovik · Connected");

  rig.signedIn = true;  // signing in changes the account, and the tray follows at its next rebuild
  rig.menu.refresh();
  // Index 2 is the place right after "Show" and "Disconnect", where the submenu goes in and pushes
  // the rest down by one.
  EXPECT_EQ(labels(rig.tray.menu)[2], "Recent lines {Paris...}");
  EXPECT_EQ(rig.tray.tooltip, "Nerovik · Connected\nLine: Tokyo");
}

TEST(TrayMenuTest, SupportIsOfferedWhenTheConfigurationHasAWayToReachIt) {
  TrayRig rig;
  rig.recent.remember("Paris");
  rig.supportOffered = true;
  rig.menu.update(trayState(false));
  EXPECT_EQ(labels(rig.tray.menu),
            (std::vector<std::string>{"Show", "Connect", "Recent lines {Paris...}", "-",
                                      "Rule mode [x]", "Global mode", "-", "Support", "Exit"}));
  rig.tray.Choose("support");
  // The log keeps the order, so this also checks that the window is shown before support opens.
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"show", "support"}));

  rig.signedIn = false;  // offered signed in or not
  rig.menu.refresh();
  // Signed out the submenu is gone, which moves "Support" from index 7 to 6.
  EXPECT_EQ(labels(rig.tray.menu)[6], "Support");

  rig.signedIn = true;
  rig.supportOffered.reset();  // the configuration cannot be read: the lines made stay
  rig.menu.refresh();
  EXPECT_EQ(labels(rig.tray.menu),
            (std::vector<std::string>{"Show", "Connect", "Recent lines {Paris...}", "-",
                                      "Rule mode [x]", "Global mode", "-", "Exit"}));
}

TEST(TrayMenuTest, EntriesRunTheirActions) {
  TrayRig rig;
  rig.menu.update(trayState(false));
  rig.tray.Click();
  rig.tray.Choose("mode.global");
  // Without a refusal the switch leaves a single "toggle" in the log, with no window and no
  // message.
  rig.tray.Choose("connect");
  rig.refusal = "No active plan, please buy one first";
  rig.tray.Choose("connect");
  rig.tray.Choose("exit");
  // The refused second attempt adds three calls: "toggle", then "show", then the message, so the
  // window is up when the text appears. The exit is counted in `exits` and leaves no entry here.
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"show", "mode global", "toggle", "toggle", "show",
                                                 "message No active plan, please buy one first"}));
  EXPECT_EQ(rig.exits, 1);
}

TEST(TrayMenuTest, RecentLinesAreNewestFirstAtMostFiveAndStored) {
  TrayRig rig;
  rig.menu.update(trayState(false));
  rig.tray.Choose("line:Tokyo");  // already the current line: nothing
  EXPECT_TRUE(rig.calls.empty());
  // After "a" to "f" the list is f, e, d, c, b, since the sixth name pushed out "a". The second
  // "c" moves to the front instead of being added twice, which gives c, f, e, d, b.
  for (const char* line : {"a", "b", "c", "d", "e", "f", "c"})
    rig.recent.remember(line);
  // An empty name leaves the list as it is.
  rig.recent.remember("");
  EXPECT_EQ(rig.recent.load(), (std::vector<std::string>{"c", "f", "e", "d", "b"}));
  // A second list over the same preferences reads the same five names, so the order is kept there
  // and not just in the first object.
  RecentTrayLines again(rig.preferences.get());
  EXPECT_EQ(again.load(), rig.recent.load());

  rig.menu.switchToLine("Osaka");
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"select Osaka"}));
  EXPECT_EQ(rig.recent.load().front(), "Osaka");
  ASSERT_EQ(rig.tray.menu.size(), 8u);  // the refresh added the submenu
  // The list still holds names such as "c" and "f" behind Osaka, but they are not lines of the
  // current state, so the submenu has one child.
  EXPECT_EQ(labels(rig.tray.menu[2].children), (std::vector<std::string>{"Osaka"}));
}

// The pages and the tray share one list: a line chosen on a page shows in the tray at once, the
// tray's own choice keeps it, and whoever follows the tray's selection reads the new list.
TEST(TrayMenuTest, LinesChosenElsewhereShowAtOnceAndStay) {
  TrayRig rig;
  rig.menu.update(trayState(false));
  rig.recent.remember("Paris");  // as a page does
  // Seven entries without the submenu, eight with it: remembering the line was enough to rebuild
  // the menu, with no update or refresh from the test.
  ASSERT_EQ(rig.tray.menu.size(), 8u);
  EXPECT_EQ(labels(rig.tray.menu[2].children), (std::vector<std::string>{"Paris"}));

  rig.menu.switchToLine("Osaka");
  // Osaka was already at the front when the selection callback ran, so the line is remembered
  // first and selected second.
  EXPECT_EQ(rig.recentAtSelect, (std::vector<std::string>{"Osaka"}));
  EXPECT_EQ(labels(rig.tray.menu[2].children), (std::vector<std::string>{"Osaka", "Paris"}));
  EXPECT_EQ(RecentTrayLines(rig.preferences.get()).load(),
            (std::vector<std::string>{"Osaka", "Paris"}));
}

// Rebuilds asked for while one runs collapse into one more, with the newest state.
class ReentrantTray : public ::platform::tray::FakeTray {
 public:
  // Set after construction, because the menu needs the tray first; it must be set before a rebuild
  // that finds states in `during`.
  DesktopTrayMenu* owner = nullptr;
  // States sent back to the owner from inside the next SetMenu call.
  std::vector<state::TrayState> during;
  void SetMenu(const std::vector<MenuEntry>& entries) override {
    FakeTray::SetMenu(entries);
    // The list is emptied before the updates go out. Otherwise the follow-up rebuild would send
    // the same states again and the rebuilding would not end.
    auto pending = std::move(during);
    during.clear();
    for (const auto& state : pending)
      owner->update(state);
  }
};

TEST(TrayMenuTest, UpdatesDuringARebuildCollapseAndDestroyWins) {
  ReentrantTray tray;
  // A list without preferences is enough here, as no line is remembered.
  RecentTrayLines recent(nullptr);
  DesktopTrayMenu menu(DesktopTrayMenu::Parts{
      tray, "icon.png", recent, [] {}, [] { return answer(std::nullopt); },
      [](const std::string&) {}, [](records::Mode) {}, [](const std::string&) {},
      [] { return QCoro::Task<>(); }, [](const std::string&) {}, [] { return true; }});
  tray.owner = &menu;
  tray.during = {trayState(true), trayState(false), trayState(true, records::Mode::global)};
  menu.update(trayState(false));
  // One rebuild for the outer update and one for the three that arrived during it. The last of the
  // three, global mode, is the one that shows.
  EXPECT_EQ(tray.menu_updates, 2);
  EXPECT_EQ(labels(tray.menu)[4], "Global mode [x]");

  menu.destroy();
  EXPECT_TRUE(tray.removed);
  menu.update(trayState(true));
  // The count stays at 2: an update after destroy() does not reach the tray.
  EXPECT_EQ(tray.menu_updates, 2);
}

// Stand-ins for the app's figure helpers: a fixed day count, and bytes shown as whole KB.
PlanFigures stubFigures() {
  // The date is ignored and the traffic left is the total minus both counters. A total of 10 *
  // 1024 with 1024 in each of `u` and `d` leaves 8192 bytes, shown as "8 KB".
  return PlanFigures{
      [](const QDateTime&) -> std::int64_t { return 3; },
      [](const panel::UserSubscription& s) { return s.transferEnable - s.u - s.d; },
      [](std::int64_t bytes) { return std::make_pair(std::to_string(bytes / 1024), "KB"); }};
}

TEST(TrayMenuTest, PlanLineTellsTheEndAndTheTrafficLeft) {
  struct Case {
    const char* title;
    std::int64_t planId;
    bool ends;
    // A total of 0 means unlimited. The stub would then compute -2048 bytes left, so the expected
    // text shows that the total decides and not the remainder.
    std::int64_t total;
    bool english;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases = {
      {"no end, no volume", 2, false, 0, true, "No expiry · Unlimited traffic"},
      {"no end, no volume in Chinese", 2, false, 0, false, "长期有效 · 流量不限"},
      {"an end and a volume", 2, true, 10 * 1024, true, "3 days left · 8 KB left"},
      {"an end and a volume in Chinese", 2, true, 10 * 1024, false, "剩余 3 天 · 剩余流量 8 KB"},
      {"no plan", 0, true, 10 * 1024, true, std::nullopt},
  };
  for (const auto& c : cases) {
    panel::UserSubscription subscription;
    subscription.planId = c.planId;
    // Only whether a date is set matters, as the stub answers 3 days for any date.
    if (c.ends) subscription.expiredAt = QDateTime(QDate(2026, 3, 10), QTime(12, 0));
    subscription.transferEnable = c.total;
    subscription.u = 1024;
    subscription.d = 1024;
    EXPECT_EQ(planLine(subscription, stubFigures(), c.english), c.line) << c.title;
  }
}

TEST(TrayMenuTest, TheTooltipShowsTheSignedInAccountsPlanUnderItsLine) {
  RecentTrayLines recent(nullptr);
  ::platform::tray::FakeTray tray;
  bool signedIn = true;
  panel::UserSubscription subscription;
  subscription.planId = 2;
  // The callbacks capture `signedIn` and `subscription` by reference, so both are declared before
  // the menu and outlive it.
  DesktopTrayMenu menu(DesktopTrayMenu::Parts{
      tray, "icon.png", recent, [] {}, [] { return answer(std::nullopt); },
      [](const std::string&) {}, [](records::Mode) {}, [](const std::string&) {},
      [] { return QCoro::Task<>(); }, [](const std::string&) {}, [&signedIn] { return signedIn; },
      [] { return false; }, [] {},
      [&subscription] { return std::optional<panel::UserSubscription>(subscription); },
      stubFigures()});
  menu.update(trayState(true));
  EXPECT_EQ(tray.tooltip, "Nerovik · Connected\nLine: Tokyo\nNo expiry · Unlimited traffic");
  signedIn = false;
  menu.refresh();
  // Signing out takes away the line and the plan together, though the subscription callback still
  // returns one.
  EXPECT_EQ(tray.tooltip, "Nerovik · Connected");
}

TEST(TrayMenuTest, LongTooltipsAreCutToOneHundredTwentyCharacters) {
  // Exactly at the limit, so nothing is cut and no "…" is added.
  const std::string exact(120, 'x');
  EXPECT_EQ(cutTooltip(exact, 120), exact);
  // 121 characters but 123 bytes in UTF-8. The cut keeps 119 characters, the first one and 118
  // times "x", and adds "…" as the 120th, so the limit counts characters and not bytes.
  const std::string longer = "线" + std::string(120, 'x');
  const std::string cut = cutTooltip(longer, 120);
  EXPECT_EQ(cut, "线" + std::string(118, 'x') + "…");
}

}  // namespace
}  // namespace nerovik::desktop
