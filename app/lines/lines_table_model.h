#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/lines/line_row.h"

namespace nerovik::lines {

// The Lines table's rows for a ListView of fixed-height rows. A new delay changes its one row,
// and a new list that keeps the same lines in the same order changes only the rows that differ,
// so a test of 500 lines never rebuilds the table.
class LinesTableModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    NameRole = Qt::UserRole + 1,
    RegionRole,
    SubtitleRole,
    RateRole,
    SelectedRole,
    AutoBadgeRole,
    NameToneRole,  // 0 primary, 1 muted, 2 text
    TestingRole,
    LatencyTextRole,
    LatencyUnitRole,
    LatencyColourRole,
    LatencyOpacityRole,
    MeasuredAgoRole,
    HealthTextRole,
    HealthColourRole,
  };

  explicit LinesTableModel(LatencyPalette palette, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The rows after the region filter and the search, the table's current line and whether
  // automatic selection is on.
  void setRows(std::vector<LineItem> rows, std::optional<std::string> currentLine, bool autoSelect);
  // A line's delay (none: untested) and, for one restored from the cache, when it was measured.
  void setDelay(const std::string& name, std::optional<std::int64_t> delay,
                std::optional<QDateTime> restoredAt = std::nullopt);
  void setLook(bool wide, bool english, LatencyPalette palette);
  // The clock the "measured ago" texts are read against.
  void setNow(QDateTime now);

 private:
  struct Measured {
    std::optional<std::int64_t> delay;
    std::optional<QDateTime> restoredAt;
  };
  LineRowView viewOf(std::size_t row) const;
  void changeRow(std::size_t row);
  void changeAll();

  std::vector<LineItem> rows_;
  std::map<std::string, Measured> measured_;
  std::optional<std::string> currentLine_;
  bool autoSelect_ = false;
  bool wide_ = false;
  bool english_ = false;
  LatencyPalette palette_;
  QDateTime now_;
};

}  // namespace nerovik::lines
