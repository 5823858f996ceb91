#pragma once

#include <QColor>
#include <QDateTime>
#include <QString>
#include <optional>
#include <string>

#include "app/lines/latency.h"
#include "app/lines/lines_state.h"

namespace nerovik::lines {

// The name the Lines table marks as current: the line the automatic pick uses while automatic
// selection is on, else the group's current line.
std::optional<std::string> tableCurrentLine(const LinesState& state);

// Everything one row of the Lines table shows, so the row only draws.
struct LineRowView {
  enum class NameTone { primary, muted, text };

  bool selected = false;   // the current line
  bool autoBadge = false;  // ... chosen by automatic selection: "自动" / "Auto"
  NameTone nameTone = NameTone::text;
  QString subtitle;      // the type in the wide layout, else type and rate
  QString rateColumn;    // wide layout only: the rate or "—"
  bool testing = false;  // a spinner with "测速中" / "Testing" instead of the latency
  LatencyText latency;
  QColor latencyColour;
  double latencyOpacity = 1.0;  // half for a delay restored from the cache
  QString measuredAgo;          // under a restored delay: how long ago it was measured
  LineHealth health = LineHealth::unknown;
  QString healthText;
  QColor healthColour;
};

struct LineRowInputs {
  std::optional<std::int64_t> delay;
  std::optional<QDateTime> restoredAt;     // when a delay restored from the cache was measured
  std::optional<std::string> currentLine;  // tableCurrentLine
  bool autoSelect = false;
  bool wide = false;
  bool english = false;
};

LineRowView lineRowView(const LineItem& line, const LineRowInputs& inputs,
                        const LatencyPalette& palette, const QDateTime& now);

// "测速中" / "Testing", beside the spinner of a row under test.
QString testingText(bool english);

}  // namespace nerovik::lines
