#include "app/lines/lines_table_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace nerovik::lines {
namespace {

const LatencyPalette kTablePalette{QColor("#8899AA"), QColor("#EF4444")};

// Which rows each change told the view about.
struct Changes {
  explicit Changes(LinesTableModel& model) {
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [this](const QModelIndex& from, const QModelIndex& to) {
                       rows.emplace_back(from.row(), to.row());
                     });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
  }
  std::vector<std::pair<int, int>> rows;
  int resets = 0;
};

std::vector<LineItem> fiveHundredLines() {
  std::vector<LineItem> lines;
  for (int i = 0; i < 500; ++i)
    lines.push_back({"line " + std::to_string(i), "HK", "SS", {}});
  return lines;
}

TEST(LinesTableModelTest, ANewDelayChangesItsOneRow) {
  LinesTableModel model(kTablePalette);
  Changes changes(model);
  model.setRows(fiveHundredLines(), "line 3", false);
  EXPECT_EQ(changes.resets, 1);
  EXPECT_EQ(model.rowCount(), 500);

  model.setDelay("line 42", 0);
  model.setDelay("line 42", 88);
  model.setDelay("line 42", 88);  // no change, no signal
  model.setDelay("not shown", 88);
  EXPECT_EQ(changes.rows, (std::vector<std::pair<int, int>>{{42, 42}, {42, 42}}));
  const QModelIndex row = model.index(42);
  EXPECT_EQ(model.data(row, LinesTableModel::LatencyTextRole).toString(), "88");
  EXPECT_EQ(model.data(row, LinesTableModel::LatencyColourRole).value<QColor>(), kLatencyGreen);
  EXPECT_EQ(model.data(row, LinesTableModel::NameRole).toString(), "line 42");
  EXPECT_TRUE(model.data(model.index(3), LinesTableModel::SelectedRole).toBool());
  EXPECT_EQ(changes.resets, 1);
}

TEST(LinesTableModelTest, TheSameLinesAgainChangeOnlyWhatDiffers) {
  LinesTableModel model(kTablePalette);
  model.setRows(fiveHundredLines(), "line 3", false);
  Changes changes(model);
  auto lines = fiveHundredLines();
  lines[7].rate = "2.0x";
  // Line 7's rate changed; the current line moved from 3 to 9.
  model.setRows(lines, "line 9", false);
  EXPECT_EQ(changes.resets, 0);
  EXPECT_EQ(changes.rows, (std::vector<std::pair<int, int>>{{3, 3}, {7, 7}, {9, 9}}));
  EXPECT_FALSE(model.data(model.index(3), LinesTableModel::SelectedRole).toBool());
  EXPECT_TRUE(model.data(model.index(9), LinesTableModel::SelectedRole).toBool());

  // Other lines (a search, a region, a refresh) replace the list.
  lines.pop_back();
  model.setRows(lines, "line 9", false);
  EXPECT_EQ(changes.resets, 1);
  EXPECT_EQ(model.rowCount(), 499);
}

TEST(LinesTableModelTest, RolesCarryTheRowView) {
  LinesTableModel model(kTablePalette);
  model.setLook(true, true, kTablePalette);
  model.setRows({{"Tokyo", "JP", "TROJAN", "1.50x"}}, "Tokyo", true);
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
  model.setNow(now);
  model.setDelay("Tokyo", 420, now.addSecs(-120));
  const QModelIndex row = model.index(0);
  EXPECT_EQ(model.data(row, LinesTableModel::RegionRole).toString(), "JP");
  EXPECT_EQ(model.data(row, LinesTableModel::SubtitleRole).toString(), "TROJAN");
  EXPECT_EQ(model.data(row, LinesTableModel::RateRole).toString(), "1.50x");
  EXPECT_TRUE(model.data(row, LinesTableModel::AutoBadgeRole).toBool());
  EXPECT_EQ(model.data(row, LinesTableModel::HealthTextRole).toString(), "Busy");
  EXPECT_EQ(model.data(row, LinesTableModel::LatencyUnitRole).toString(), "ms");
  EXPECT_EQ(model.data(row, LinesTableModel::LatencyOpacityRole).toDouble(), 0.5);
  EXPECT_EQ(model.data(row, LinesTableModel::MeasuredAgoRole).toString(), "2 min ago");
  EXPECT_EQ(model.roleNames().value(LinesTableModel::LatencyTextRole), "latencyText");
  EXPECT_FALSE(model.data(model.index(5), LinesTableModel::NameRole).isValid());
}

}  // namespace
}  // namespace nerovik::lines
