#include "app/lines/lines_table_model.h"

#include "app/runtime/clock.h"

namespace nerovik::lines {

LinesTableModel::LinesTableModel(LatencyPalette palette, QObject* parent)
    : QAbstractListModel(parent), palette_(std::move(palette)), now_(runtime::appClock().now()) {}

int LinesTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

LineRowView LinesTableModel::viewOf(std::size_t row) const {
  LineRowInputs inputs;
  if (auto found = measured_.find(rows_[row].name); found != measured_.end()) {
    inputs.delay = found->second.delay;
    inputs.restoredAt = found->second.restoredAt;
  }
  inputs.currentLine = currentLine_;
  inputs.autoSelect = autoSelect_;
  inputs.wide = wide_;
  inputs.english = english_;
  return lineRowView(rows_[row], inputs, palette_, now_);
}

QVariant LinesTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const auto row = static_cast<std::size_t>(index.row());
  const LineItem& line = rows_[row];
  if (role == NameRole) return QString::fromStdString(line.name);
  if (role == RegionRole) return QString::fromStdString(line.region);
  const LineRowView view = viewOf(row);
  switch (role) {
    case SubtitleRole:
      return view.subtitle;
    case RateRole:
      return view.rateColumn;
    case SelectedRole:
      return view.selected;
    case AutoBadgeRole:
      return view.autoBadge;
    case NameToneRole:
      return static_cast<int>(view.nameTone);
    case TestingRole:
      return view.testing;
    case LatencyTextRole:
      return view.latency.text;
    case LatencyUnitRole:
      return view.latency.unit;
    case LatencyColourRole:
      return view.latencyColour;
    case LatencyOpacityRole:
      return view.latencyOpacity;
    case MeasuredAgoRole:
      return view.measuredAgo;
    case HealthTextRole:
      return view.healthText;
    case HealthColourRole:
      return view.healthColour;
    default:
      return {};
  }
}

QHash<int, QByteArray> LinesTableModel::roleNames() const {
  return {{NameRole, "name"},
          {RegionRole, "region"},
          {SubtitleRole, "subtitle"},
          {RateRole, "rate"},
          {SelectedRole, "selected"},
          {AutoBadgeRole, "autoBadge"},
          {NameToneRole, "nameTone"},
          {TestingRole, "testing"},
          {LatencyTextRole, "latencyText"},
          {LatencyUnitRole, "latencyUnit"},
          {LatencyColourRole, "latencyColour"},
          {LatencyOpacityRole, "latencyOpacity"},
          {MeasuredAgoRole, "measuredAgo"},
          {HealthTextRole, "healthText"},
          {HealthColourRole, "healthColour"}};
}

void LinesTableModel::setRows(std::vector<LineItem> rows, std::optional<std::string> currentLine,
                              bool autoSelect) {
  bool sameLines = rows.size() == rows_.size();
  for (std::size_t i = 0; sameLines && i < rows.size(); ++i)
    sameLines = rows[i].name == rows_[i].name;
  if (!sameLines) {
    beginResetModel();
    rows_ = std::move(rows);
    currentLine_ = std::move(currentLine);
    autoSelect_ = autoSelect;
    endResetModel();
    return;
  }
  const bool markChanged = currentLine != currentLine_ || autoSelect != autoSelect_;
  const auto oldCurrent = currentLine_;
  currentLine_ = std::move(currentLine);
  autoSelect_ = autoSelect;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool wasOrIsCurrent = rows[i].name == oldCurrent || rows[i].name == currentLine_;
    if (rows[i] == rows_[i] && !(markChanged && wasOrIsCurrent)) continue;
    rows_[i] = std::move(rows[i]);
    changeRow(i);
  }
}

void LinesTableModel::setDelay(const std::string& name, std::optional<std::int64_t> delay,
                               std::optional<QDateTime> restoredAt) {
  Measured& slot = measured_[name];
  if (slot.delay == delay && slot.restoredAt == restoredAt) return;
  slot = {delay, std::move(restoredAt)};
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].name == name) changeRow(i);
}

void LinesTableModel::setLook(bool wide, bool english, LatencyPalette palette) {
  wide_ = wide;
  english_ = english;
  palette_ = std::move(palette);
  changeAll();
}

void LinesTableModel::setNow(QDateTime now) {
  now_ = std::move(now);
  changeAll();
}

void LinesTableModel::changeRow(std::size_t row) {
  const QModelIndex at = index(static_cast<int>(row));
  emit dataChanged(at, at);
}

void LinesTableModel::changeAll() {
  if (rows_.empty()) return;
  emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
}

}  // namespace nerovik::lines
