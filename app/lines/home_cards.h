#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/lines/lines_state.h"
#include "app/state/home_screen.h"

// What the home screen shows that is logic rather than drawing: the status texts, the takeover
// chip, the compact card's layout by window height, and the frequent lines.
namespace nerovik::lines {

class LinesHost;

// The compact connect card ends with the map (the line tile over it) from this window height
// on; below it, with the line tile alone.
inline constexpr double kMapPanelMinHeight = 680;
enum class CompactCardEnd { currentLineTile, lineMapPanel };
CompactCardEnd compactCardEnd(double windowHeight);

// Whether TUN or the system proxy takes the machine's traffic, and the chip that says so:
// "未接管" / "Off", "系统代理" / "System proxy", "TUN 已开启" / "TUN on", or with both
// "TUN · " and the system-proxy label. Taken over draws green with a filled shield.
struct TakeoverChip {
  QString label;
  bool takenOver = false;
};
TakeoverChip takeoverChip(bool tunEnabled, bool systemProxy, bool english);

// The status panel's title: "正在准备" / "Getting ready" until the app is ready, then by status.
QString statusTitle(const state::ConnectState& connect, bool english);
// The connect button's tooltip: getting ready, else disconnect while on, else connecting while
// a switch runs, else connect.
QString connectTooltip(const state::ConnectState& connect, bool english);
// Two lines: global mode sends everything through the line, the others route smartly.
QString modeDescription(bool globalMode, bool english);
// The status line's text; `runTime` is shown while connected.
QString connectionStatusText(const state::ConnectState& connect, std::int64_t runTimeMs,
                             bool english);
// "hh:mm:ss", hours not wrapped at 24.
QString formatRunTime(std::int64_t milliseconds);

// Up to four lines to offer on Home: the recent lines (newest first) that still exist, then
// the lines in order, never the current line and never twice.
inline constexpr std::size_t kFrequentLinesShown = 4;
std::vector<LineItem> frequentLines(const LinesState& state,
                                    const std::vector<std::string>& recentLines);

// A tap on a frequent line, judged by the lines state at the tap: automatic selection goes off
// first; a tap on the current line (with automatic selection off) does nothing; otherwise the
// line is selected and, while Home is still shown, a toast says so. It never connects.
QCoro::Task<void> chooseFrequentLine(LinesHost& host, LinesState stateAtTap, LineItem line,
                                     std::function<bool()> homeShown);

}  // namespace nerovik::lines
