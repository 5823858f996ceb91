// The tray's context menu built from entries, and the system tray where the desktop has none
// (Qt's offscreen platform).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "platform/tray/tray.h"
#include "platform/tray/tray_menu.h"

namespace platform::tray {
namespace {

class TrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tray_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  }
};

using Kind = MenuEntry::Kind;

TEST_F(TrayTest, EntriesBecomeActionsThatReportTheirIds) {
  const std::vector<MenuEntry> entries{
      {Kind::normal, "show", "显示", false, false, {}},
      {Kind::submenu,
       "",
       "Recent lines",
       false,
       false,
       {{Kind::checkbox, "line:Tokyo 1", "Tokyo 1", true, false, {}},
        {Kind::checkbox, "line:Osaka", "Osaka", false, false, {}}}},
      {Kind::separator, "", "", false, false, {}},
      {Kind::checkbox, "mode:rule", "Rule mode", true, false, {}},
      {Kind::normal, "exit", "Exit", false, true, {}},
  };
  QMenu menu;
  std::vector<std::string> chosen;
  FillTrayMenu(menu, entries, [&chosen](const std::string& id) { chosen.push_back(id); });

  const auto actions = menu.actions();
  ASSERT_EQ(actions.size(), 5);
  EXPECT_EQ(actions[0]->text(), QString::fromUtf8("显示"));
  EXPECT_FALSE(actions[0]->isCheckable());
  ASSERT_NE(actions[1]->menu(), nullptr);
  EXPECT_EQ(actions[1]->text(), "Recent lines");
  const auto lines = actions[1]->menu()->actions();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0]->isCheckable());
  EXPECT_TRUE(lines[0]->isChecked());
  EXPECT_FALSE(lines[1]->isChecked());
  EXPECT_TRUE(actions[2]->isSeparator());
  EXPECT_TRUE(actions[3]->isChecked());
  EXPECT_FALSE(actions[4]->isEnabled());

  actions[0]->trigger();
  lines[1]->trigger();
  actions[3]->trigger();
  EXPECT_EQ(chosen, (std::vector<std::string>{"show", "line:Osaka", "mode:rule"}));

  // A new menu replaces the old one whole.
  FillTrayMenu(menu, {{Kind::normal, "exit", "Exit", false, false, {}}},
               [&chosen](const std::string& id) { chosen.push_back(id); });
  ASSERT_EQ(menu.actions().size(), 1);
  menu.actions()[0]->trigger();
  EXPECT_EQ(chosen.back(), "exit");
}

TEST_F(TrayTest, WithoutATrayEverythingIsKeptAndNothingBreaks) {
  auto tray = MakeSystemTray();
  EXPECT_FALSE(tray->Available());
  std::string chosen;
  tray->OnMenuChosen([&chosen](const std::string& id) { chosen = id; });
  tray->OnClicked([] {});
  tray->SetIcon("/nonexistent/icon.ico");
  tray->SetTooltip("Nerovik · Disconnected");
  tray->SetMenu({{Kind::normal, "show", "Show", false, false, {}}});
  tray->Remove();
  tray->SetMenu({});
  EXPECT_TRUE(chosen.empty());
}

}  // namespace
}  // namespace platform::tray
