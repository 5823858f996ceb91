/*
 * Holds what the Lines screen shows and turns the user's input into actions. Lines, search text
 * and region meet in refilter, which rebuilds the table's rows and emits `changed`. The header,
 * chips and other texts are worked out from the current fields when asked for, so a view asks
 * again after that signal. Width, language and palette go to the table together through setLook.
 * Actions start through runScreenAction on the page or the host, and their effect on the lines
 * arrives with the next show.
 */
#include "app/lines/lines_screen.h"

#include <QVariantMap>

#include "app/lines/line_row.h"
#include "app/lines/screen_action.h"
#include "app/lines/time_texts.h"
#include "app/runtime/clock.h"
#include "app/shell/store_new.h"

namespace nerovik::lines {

LinesScreen::LinesScreen(LinesHost& host, LatencyPalette palette, QObject* parent)
    : QObject(parent), host_(host), page_(host), table_(palette), palette_(std::move(palette)) {
  // Passes on the page's busy-flag changes. The callback holds `this`, which is sound because
  // page_ is a member and its destructor stops further calls.
  page_.setOnChanged([this] { emit changed(); });
  table_.setLook(wide_, english_, palette_);
}

void LinesScreen::show(LinesState state) {
  state_ = std::move(state);
  refilter();
}

void LinesScreen::setDelay(const std::string& name, std::optional<std::int64_t> delay,
                           std::optional<QDateTime> restoredAt) {
  // Goes straight to the table: a delay plays no part in the search, the region or the counts, so
  // no refilter is needed.
  table_.setDelay(name, delay, std::move(restoredAt));
}

void LinesScreen::setEnglish(bool english) {
  if (english == english_) return;
  english_ = english;
  table_.setLook(wide_, english_, palette_);
  refilter();  // region names are searched in the interface's language
}

void LinesScreen::setPalette(LatencyPalette palette) {
  palette_ = std::move(palette);
  table_.setLook(wide_, english_, palette_);
}

// No `changed` here: header() returns the wide and the narrow texts together, so none of them
// depends on the width.
void LinesScreen::setWide(bool wide) {
  if (wide == wide_) return;
  wide_ = wide;
  table_.setLook(wide_, english_, palette_);
}

void LinesScreen::setTrafficReset(std::optional<TrafficReset> reset) {
  reset_ = std::move(reset);
  emit changed();
}

void LinesScreen::setNoPlan(bool noPlan) {
  if (shell::storeNew(noPlan_, noPlan)) emit changed();
}

// The corrected region is written back to region_, so a region that disappears and returns with a
// later refresh is not chosen again by itself.
void LinesScreen::refilter() {
  // A refresh that removed the chosen region shows every line again.
  region_ = effectiveRegion(region_, regionCounts(state_.lines));
  table_.setRows(filteredLines(state_.lines, region_, query_, english_), tableCurrentLine(state_),
                 state_.isAutoSelect());
  emit changed();
}

LinesHeaderTexts LinesScreen::header() const {
  const QDateTime now = runtime::appClock().now();
  std::optional<QDateTime> updated;
  // Qt wants milliseconds and the record holds microseconds: 2,500,000 becomes 2500. Without a
  // date `updated` stays empty, and lastUpdateText words that case.
  if (state_.lastUpdateDate)
    updated = QDateTime::fromMSecsSinceEpoch(state_.lastUpdateDate->microsSinceEpoch / 1000);
  // The count covers all lines of the state, not just those the search and region leave in the
  // table.
  return linesHeaderTexts(state_.lines.size(), lastUpdateText(updated, now, english_), reset_,
                          english_);
}

// The search text is not passed on, so typing in the search box does not change the chips' counts.
QVariantList LinesScreen::chips() const {
  QVariantList chips;
  for (const RegionChip& chip : regionChips(state_.lines, region_, english_))
    chips.append(QVariantMap{{"code", QString::fromStdString(chip.code)},
                             {"label", chip.label},
                             {"count", chip.count},
                             {"selected", chip.selected}});
  return chips;
}

QVariantMap LinesScreen::texts() const {
  // The literals hold Chinese characters, so they are read as UTF-8; Latin-1 would garble them.
  const auto pick = [this](const char* chinese, const char* english) {
    return english_ ? QString::fromUtf8(english) : QString::fromUtf8(chinese);
  };
  return {{"search", pick("搜索地区或节点名", "Search region or node name")},
          {"test", pick("测速", "Test")},
          {"testing", pick("测速中", "Testing")},
          {"refresh", pick("刷新订阅", "Refresh subscription")},
          {"autoSelect", pick("自动选择", "Auto select")},
          {"autoSelectHint",
           pick("按延迟自动换到最快的线路", "Switches to the fastest line by latency")},
          {"auto", pick("自动", "Auto")},
          {"destination", pick("目的地", "Destination")},
          {"rate", pick("倍率", "Rate")},
          {"latency", pick("延迟", "Latency")},
          {"status", pick("状态", "Status")},
          {"noLines", pick("还没有线路", "No lines yet")},
          {"noLinesHint", pick("刷新订阅后，线路会显示在这里",
                               "Lines appear here after you refresh the subscription")},
          {"noPlanHint", pick("购买套餐后，刷新订阅就能看到线路",
                              "Buy a plan, then refresh the subscription to see lines")},
          {"buyPlan", pick("去购买", "Buy a plan")}};
}

QString LinesScreen::emptyText() const {
  return emptyTableText(query_, english_);
}

QStringList LinesScreen::infoNodes() const {
  QStringList nodes;
  for (const auto& node : state_.infoNodes)
    nodes << QString::fromStdString(node);
  return nodes;
}

void LinesScreen::setQuery(const QString& query) {
  // Setting the same text again stops here, without rebuilding the rows or emitting `changed`.
  if (query == query_) return;
  query_ = query;
  refilter();
}

void LinesScreen::selectRegion(const QString& code) {
  region_ = code.toStdString();
  refilter();
}

// A name that is no longer in the state does nothing. The page receives a copy of the line, so
// show may replace the list while the choice is still running.
void LinesScreen::choose(const QString& name) {
  if (const LineItem* line = state_.lineByName(name.toStdString()))
    runScreenAction(page_.chooseLine(*line), QStringLiteral("chooseLine"));
}

void LinesScreen::testLatency() {
  if (hasLines()) runScreenAction(page_.testLatency(), QStringLiteral("testLatency"));
}

void LinesScreen::refreshSubscription() {
  runScreenAction(page_.refreshSubscription(), QStringLiteral("refreshSubscription"));
}

// Asks for the opposite of what the current state says; the switch itself moves once show brings
// the new state.
void LinesScreen::toggleAutoSelect() {
  runScreenAction(host_.setAutoSelect(!state_.isAutoSelect()), QStringLiteral("setAutoSelect"));
}

}  // namespace nerovik::lines
