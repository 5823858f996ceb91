// Home's logic: the compact card's layout by height, the takeover chip, the status texts and
// the frequent lines.
#include "app/lines/home_cards.h"

#include <gtest/gtest.h>

namespace nerovik::lines {
namespace {

using records::ConnStatus;

TEST(HomeCardsTest, TheMapPanelNeedsAWindow680High) {
  EXPECT_EQ(compactCardEnd(679), CompactCardEnd::currentLineTile);
  EXPECT_EQ(compactCardEnd(679.5), CompactCardEnd::currentLineTile);
  EXPECT_EQ(compactCardEnd(680), CompactCardEnd::lineMapPanel);
  EXPECT_EQ(compactCardEnd(1200), CompactCardEnd::lineMapPanel);
}

TEST(HomeCardsTest, TakeoverChipNamesWhatTakesTheTraffic) {
  struct Case {
    bool tun, systemProxy;
    QString chinese, english;
    bool takenOver;
  };
  const std::vector<Case> cases{
      {false, false, "未接管", "Off", false},
      {false, true, "系统代理", "System proxy", true},
      {true, false, "TUN 已开启", "TUN on", true},
      {true, true, "TUN · 系统代理", "TUN · System proxy", true},
  };
  for (const auto& c : cases) {
    const auto chinese = takeoverChip(c.tun, c.systemProxy, false);
    EXPECT_EQ(chinese.label, c.chinese);
    EXPECT_EQ(chinese.takenOver, c.takenOver) << c.chinese.toStdString();
    EXPECT_EQ(takeoverChip(c.tun, c.systemProxy, true).label, c.english);
  }
}

TEST(HomeCardsTest, StatusTextsFollowReadinessThenStatus) {
  struct Case {
    state::ConnectState connect;
    QString title, line;
  };
  const std::vector<Case> cases{
      // Not ready wins over a status the core already reports.
      {{ConnStatus::on, false, true}, "正在准备", "正在准备…"},
      {{ConnStatus::on, false, false}, "已连接", "已连接 · 01:02:03"},
      {{ConnStatus::ing, true, false}, "正在连接", "正在连接…"},
      {{ConnStatus::off, false, false}, "一键连接", "未连接"},
  };
  const std::int64_t runTime = (3600 + 120 + 3) * 1000;
  for (const auto& c : cases) {
    EXPECT_EQ(statusTitle(c.connect, false), c.title);
    EXPECT_EQ(connectionStatusText(c.connect, runTime, false), c.line);
  }
  EXPECT_EQ(statusTitle({ConnStatus::off, false, true}, true), "Getting ready");
  EXPECT_EQ(statusTitle({ConnStatus::on, false, false}, true), "Connected");
  EXPECT_EQ(statusTitle({ConnStatus::ing, false, false}, true), "Connecting");
  EXPECT_EQ(statusTitle({ConnStatus::off, false, false}, true), "Connect");
  EXPECT_EQ(connectionStatusText({ConnStatus::on, false, false}, 0, true), "Connected · 00:00:00");
  EXPECT_EQ(connectionStatusText({ConnStatus::off, false, false}, 0, true), "Not connected");
  EXPECT_EQ(modeDescription(true, false), "全局代理\n所有流量经过线路");
  EXPECT_EQ(modeDescription(false, true), "Smart routing\nChina direct · the rest proxied");
}

TEST(HomeCardsTest, ConnectTooltipSaysWhatAPressWouldDo) {
  const struct {
    state::ConnectState connect;
    const char* chinese;
    const char* english;
  } cases[] = {
      {{ConnStatus::off, false, false}, "连接", "Connect"},
      {{ConnStatus::on, false, false}, "断开连接", "Disconnect"},
      {{ConnStatus::ing, false, false}, "正在连接…", "Connecting…"},
      // A switch under way while still off.
      {{ConnStatus::off, true, false}, "正在连接…", "Connecting…"},
      // Not ready wins, even over a connection the core reports.
      {{ConnStatus::on, false, true}, "正在准备…", "Getting ready…"},
      {{ConnStatus::on, true, false}, "断开连接", "Disconnect"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connectTooltip(c.connect, false), QString::fromUtf8(c.chinese));
    EXPECT_EQ(connectTooltip(c.connect, true), QString::fromUtf8(c.english));
  }
}

TEST(HomeCardsTest, RunTimeCountsHoursPast24) {
  const std::vector<std::pair<std::int64_t, QString>> cases{
      {0, "00:00:00"},
      {3'599'999, "00:59:59"},
      {3'600'000, "01:00:00"},
      {100LL * 3'600'000, "100:00:00"},
  };
  for (const auto& [ms, text] : cases)
    EXPECT_EQ(formatRunTime(ms), text) << ms;
}

std::vector<std::string> lineNamesOf(const std::vector<LineItem>& lines) {
  std::vector<std::string> names;
  for (const auto& line : lines)
    names.push_back(line.name);
  return names;
}

TEST(FrequentLinesTest, RecentLinesFirstThenTheListWithoutTheCurrentLine) {
  LinesState state;
  state.ready = true;
  for (const char* name : {"L1", "L2", "R2", "R4", "R5", "R1"})
    state.lines.push_back({name, "", "SS", {}});
  state.currentLine = "R1";
  // Five recent lines: the first is current, the third is gone.
  const std::vector<std::string> recent{"R1", "R2", "Gone", "R4", "R5"};
  EXPECT_EQ(lineNamesOf(frequentLines(state, recent)),
            (std::vector<std::string>{"R2", "R4", "R5", "L1"}));
  // Without recent lines (unreadable, or loading) the list fills them.
  EXPECT_EQ(lineNamesOf(frequentLines(state, {})),
            (std::vector<std::string>{"L1", "L2", "R2", "R4"}));
  // The current line is the automatic pick's choice while automatic selection is on.
  state.autoPickName = "Auto";
  state.autoPickNow = "L1";
  state.currentLine = "Auto";
  EXPECT_EQ(lineNamesOf(frequentLines(state, recent)),
            (std::vector<std::string>{"R1", "R2", "R4", "R5"}));
  EXPECT_TRUE(frequentLines(LinesState{}, recent).empty());
}

}  // namespace
}  // namespace nerovik::lines
