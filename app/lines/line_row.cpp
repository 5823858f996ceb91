/*
 * Combines a line, its delay and the table's settings into the finished values one row draws.
 * Health, latency text and colours all derive from the same delay, and the current time is passed
 * in, not read here.
 */
#include "app/lines/line_row.h"

#include "app/lines/time_texts.h"

namespace nerovik::lines {

std::optional<std::string> tableCurrentLine(const LinesState& state) {
  // Under automatic selection a missing record gives nullopt, which equals no line name, so
  // lineRowView then marks no row as selected.
  if (!state.isAutoSelect()) return state.currentLine;
  const LineItem* record = state.currentLineRecord();
  return record ? std::optional<std::string>(record->name) : std::nullopt;
}

LineRowView lineRowView(const LineItem& line, const LineRowInputs& inputs,
                        const LatencyPalette& palette, const QDateTime& now) {
  LineRowView row;
  row.selected = inputs.currentLine == line.name;
  row.autoBadge = row.selected && inputs.autoSelect;
  row.health = lineHealthOf(inputs.delay);
  row.healthText = healthText(row.health, inputs.english);
  row.healthColour = healthColor(row.health, palette);
  // Selection wins over health: a current line that is down keeps the primary tone.
  row.nameTone = row.selected                     ? LineRowView::NameTone::primary
                 : row.health == LineHealth::down ? LineRowView::NameTone::muted
                                                  : LineRowView::NameTone::text;
  row.subtitle =
      inputs.wide ? QString::fromStdString(line.type) : lineSubtitle(line, inputs.english);
  if (inputs.wide)
    row.rateColumn = line.rate ? QString::fromStdString(*line.rate) : QStringLiteral("—");
  // True only for a stored 0; an empty optional does not equal 0, so an untested line shows no
  // spinner.
  row.testing = inputs.delay == 0;
  row.latency = latencyText(inputs.delay, inputs.english);
  row.latencyColour = latencyColor(inputs.delay, palette);
  if (inputs.restoredAt) {
    row.latencyOpacity = 0.5;
    row.measuredAgo = relativeTimeText(*inputs.restoredAt, now, !inputs.english);
  }
  return row;
}

QString testingText(bool english) {
  return english ? QStringLiteral("Testing") : QStringLiteral("测速中");
}

}  // namespace nerovik::lines
