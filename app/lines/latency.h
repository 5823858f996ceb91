#pragma once

#include <QColor>
#include <QString>
#include <cstdint>
#include <optional>

// How a line's measured delay reads on the Lines page and the home screen. A delay is none
// before any test, 0 while a test runs and negative after a test that got no answer.
namespace nerovik::lines {

using OptionalDelay = std::optional<std::int64_t>;

enum class LineHealth { good, busy, down, unknown };

// Below 400 ms good, from 400 busy, negative down, untested or under test unknown.
LineHealth lineHealthOf(OptionalDelay delay);
// "畅通" / "Good", "繁忙" / "Busy", "维护" / "Down", "待测" / "Untested".
QString healthText(LineHealth health, bool english);

// The palette colours the delay texts take besides their fixed green and amber.
struct LatencyPalette {
  QColor muted;
  QColor danger;
};
inline const QColor kLatencyGreen{0x16, 0xB3, 0x64};
inline const QColor kLatencyAmber{0xF5, 0x9E, 0x0B};

// Below 90 ms green, below 300 amber, from 300 (and after a time-out) the danger colour;
// untested and under test muted. The colour bands differ from the health bands on purpose: a
// 350 ms line is good but drawn in the danger colour.
QColor latencyColor(OptionalDelay delay, const LatencyPalette& palette);
// Good and busy in green and amber, down and unknown muted.
QColor healthColor(LineHealth health, const LatencyPalette& palette);

// The delay as drawn: "—" untested, "…" under test, "超时" / "Timeout" after a time-out, else
// the number with the unit "ms" (drawn smaller beside it).
struct LatencyText {
  QString text;
  QString unit;  // "ms" for a measured delay, else empty
  bool operator==(const LatencyText&) const = default;
};
LatencyText latencyText(OptionalDelay delay, bool english);

}  // namespace nerovik::lines
