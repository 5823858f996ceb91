#include "app/lines/line_row.h"

#include <gtest/gtest.h>

namespace nerovik::lines {
namespace {

const LatencyPalette kPalette{QColor("#8899AA"), QColor("#EF4444")};
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

TEST(LineRowTest, TheCurrentLineIsTheAutomaticPicksWhileAutomaticSelectionIsOn) {
  LinesState state;
  state.lines = {{"A", "", "SS", {}}, {"B", "", "SS", {}}};
  state.currentLine = "A";
  state.autoPickName = "Auto";
  state.autoPickNow = "B";
  EXPECT_EQ(tableCurrentLine(state), "A");
  state.currentLine = "Auto";
  EXPECT_EQ(tableCurrentLine(state), "B");
  state.lines.clear();
  EXPECT_EQ(tableCurrentLine(state), std::nullopt);
}

TEST(LineRowTest, RowsShowSelectionHealthAndWhereTheDelayCameFrom) {
  const LineItem line{"香港 01", "HK", "VMESS", "1.0x"};
  LineRowInputs inputs;
  inputs.currentLine = "香港 01";
  inputs.autoSelect = true;
  inputs.delay = 120;
  inputs.wide = true;
  LineRowView row = lineRowView(line, inputs, kPalette, kNow);
  EXPECT_TRUE(row.selected);
  EXPECT_TRUE(row.autoBadge);
  EXPECT_EQ(row.nameTone, LineRowView::NameTone::primary);
  EXPECT_EQ(row.subtitle, "VMESS");
  EXPECT_EQ(row.rateColumn, "1.0x");
  EXPECT_EQ(row.latency, (LatencyText{"120", "ms"}));
  EXPECT_EQ(row.latencyColour, kLatencyAmber);
  EXPECT_EQ(row.healthText, "畅通");
  EXPECT_EQ(row.latencyOpacity, 1.0);
  EXPECT_TRUE(row.measuredAgo.isEmpty());

  // Another line, narrow, timed out, restored from the cache an hour ago.
  inputs.currentLine = "other";
  inputs.wide = false;
  inputs.english = true;
  inputs.delay = -1;
  inputs.restoredAt = kNow.addSecs(-3700);
  row = lineRowView(line, inputs, kPalette, kNow);
  EXPECT_FALSE(row.selected);
  EXPECT_FALSE(row.autoBadge);
  EXPECT_EQ(row.nameTone, LineRowView::NameTone::muted);
  EXPECT_EQ(row.subtitle, "VMESS · rate 1.0x");
  EXPECT_TRUE(row.rateColumn.isEmpty());
  EXPECT_EQ(row.latency.text, "Timeout");
  EXPECT_EQ(row.latencyColour, kPalette.danger);
  EXPECT_EQ(row.healthText, "Down");
  EXPECT_EQ(row.latencyOpacity, 0.5);
  EXPECT_EQ(row.measuredAgo, "1 h ago");

  // Under test: the spinner; wide without a rate shows a dash.
  inputs.delay = 0;
  inputs.restoredAt.reset();
  inputs.wide = true;
  row = lineRowView({"B", "", "SS", std::nullopt}, inputs, kPalette, kNow);
  EXPECT_TRUE(row.testing);
  EXPECT_EQ(row.rateColumn, "—");
  EXPECT_EQ(row.health, LineHealth::unknown);
  EXPECT_EQ(row.nameTone, LineRowView::NameTone::text);
  EXPECT_EQ(testingText(false), "测速中");
}

}  // namespace
}  // namespace nerovik::lines
