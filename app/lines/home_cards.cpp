#include "app/lines/home_cards.h"

#include <memory>

#include "app/lines/lines_page.h"
#include "app/shell/ui_language.h"

namespace nerovik::lines {

CompactCardEnd compactCardEnd(double windowHeight) {
  return windowHeight >= kMapPanelMinHeight ? CompactCardEnd::lineMapPanel
                                            : CompactCardEnd::currentLineTile;
}

TakeoverChip takeoverChip(bool tunEnabled, bool systemProxy, bool english) {
  const QString proxyLabel = english ? QStringLiteral("System proxy") : QStringLiteral("系统代理");
  if (tunEnabled && systemProxy) return {QStringLiteral("TUN · ") + proxyLabel, true};
  if (tunEnabled) return {english ? QStringLiteral("TUN on") : QStringLiteral("TUN 已开启"), true};
  if (systemProxy) return {proxyLabel, true};
  return {english ? QStringLiteral("Off") : QStringLiteral("未接管"), false};
}

QString statusTitle(const state::ConnectState& connect, bool english) {
  if (connect.notReady)
    return english ? QStringLiteral("Getting ready") : QStringLiteral("正在准备");
  switch (connect.status) {
    case records::ConnStatus::on:
      return english ? QStringLiteral("Connected") : QStringLiteral("已连接");
    case records::ConnStatus::ing:
      return english ? QStringLiteral("Connecting") : QStringLiteral("正在连接");
    case records::ConnStatus::off:
      break;
  }
  return english ? QStringLiteral("Connect") : QStringLiteral("一键连接");
}

QString connectTooltip(const state::ConnectState& connect, bool english) {
  if (connect.notReady)
    return english ? QStringLiteral("Getting ready…") : QStringLiteral("正在准备…");
  if (connect.status == records::ConnStatus::on)
    return english ? QStringLiteral("Disconnect") : QStringLiteral("断开连接");
  if (connect.status == records::ConnStatus::ing || connect.connecting)
    return english ? QStringLiteral("Connecting…") : QStringLiteral("正在连接…");
  return english ? QStringLiteral("Connect") : QStringLiteral("连接");
}

QString modeDescription(bool globalMode, bool english) {
  if (globalMode)
    return english ? QStringLiteral("Global\nAll traffic goes through the line")
                   : QStringLiteral("全局代理\n所有流量经过线路");
  return english ? QStringLiteral("Smart routing\nChina direct · the rest proxied")
                 : QStringLiteral("智能分流\n国内直连 · 海外加速");
}

QString connectionStatusText(const state::ConnectState& connect, std::int64_t runTimeMs,
                             bool english) {
  if (connect.notReady)
    return english ? QStringLiteral("Getting ready…") : QStringLiteral("正在准备…");
  switch (connect.status) {
    case records::ConnStatus::on:
      return (english ? QStringLiteral("Connected · ") : QStringLiteral("已连接 · ")) +
             formatRunTime(runTimeMs);
    case records::ConnStatus::ing:
      return english ? QStringLiteral("Connecting…") : QStringLiteral("正在连接…");
    case records::ConnStatus::off:
      break;
  }
  return english ? QStringLiteral("Not connected") : QStringLiteral("未连接");
}

QString formatRunTime(std::int64_t milliseconds) {
  const std::int64_t hours = milliseconds / 3'600'000;
  const std::int64_t minutes = milliseconds % 3'600'000 / 60'000;
  const std::int64_t seconds = milliseconds % 60'000 / 1000;
  const auto twoDigits = [](std::int64_t value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
  };
  return twoDigits(hours) + ':' + twoDigits(minutes) + ':' + twoDigits(seconds);
}

std::vector<LineItem> frequentLines(const LinesState& state,
                                    const std::vector<std::string>& recentLines) {
  const LineItem* current = state.currentLineRecord();
  std::vector<LineItem> shown;
  const auto offer = [&](const LineItem* line) {
    if (shown.size() >= kFrequentLinesShown || !line) return;
    if (current && line->name == current->name) return;
    for (const auto& taken : shown)
      if (taken.name == line->name) return;
    shown.push_back(*line);
  };
  for (const auto& name : recentLines)
    offer(state.lineByName(name));
  for (const auto& line : state.lines)
    offer(&line);
  return shown;
}

QCoro::Task<void> chooseFrequentLine(LinesHost& host, LinesState stateAtTap, LineItem line,
                                     std::function<bool()> homeShown) {
  if (stateAtTap.isAutoSelect()) {
    auto off = host.setAutoSelect(false);
    co_await std::move(off);
  } else if (stateAtTap.currentLine == line.name) {
    co_return;
  }
  auto select = host.selectLine(line.name);
  co_await std::move(select);
  if (homeShown && homeShown())
    host.showToast(shell::pickText(QStringLiteral("已切换到 "), QStringLiteral("Switched to ")) +
                       QString::fromStdString(line.name),
                   QStringLiteral("flight_takeoff"));
}

}  // namespace nerovik::lines
