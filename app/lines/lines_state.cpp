/*
 * Turns a group and its supporting data into a LinesState snapshot, then answers lookups on it.
 * buildLinesState sorts the group's members into selectable lines, info nodes and one automatic
 * pick, and the LinesState methods resolve the current line from those fields. Name lookups share
 * an index built on first use, so lines must not change after that.
 */
#include "app/lines/lines_state.h"

#include <QString>

#include "app/core/groups.h"
#include "app/lines/rate_text.h"
#include "app/lines/region_of.h"

namespace nerovik::lines {

QString lineSubtitle(const LineItem& line, bool english) {
  const QString type = QString::fromStdString(line.type);
  if (!line.rate) return type;
  return type + (english ? QStringLiteral(" · rate ") : QStringLiteral(" · 倍率 ")) +
         QString::fromStdString(*line.rate);
}

// Without the first test, two empty optionals would compare equal and count as automatic
// selection.
bool LinesState::isAutoSelect() const {
  return autoPickName && autoPickName == currentLine;
}

const LineItem* LinesState::currentLineRecord() const {
  if (lines.empty()) return nullptr;
  const bool autoSelect = isAutoSelect();
  // In automatic mode currentLine holds the auto group's own name, which buildLinesState keeps out
  // of lines, so the group's current pick is searched for instead.
  const auto& wanted = autoSelect && autoPickNow ? autoPickNow : currentLine;
  if (wanted)
    for (const auto& line : lines)
      if (line.name == *wanted) return &line;
  // An unresolved automatic pick falls back to the first line; an unmatched manual choice yields
  // null.
  return autoSelect ? &lines.front() : nullptr;
}

const LineItem* LinesState::lineByName(const std::string& name) const {
  if (!index_) {
    auto index = std::make_shared<std::unordered_map<std::string, std::size_t>>();
    // With duplicate names the last position wins, whereas currentLineRecord returns the first
    // match.
    for (std::size_t i = 0; i < lines.size(); ++i)
      (*index)[lines[i].name] = i;
    index_ = std::move(index);
  }
  const auto found = index_->find(name);
  return found == index_->end() ? nullptr : &lines[found->second];
}

// index_ is left out because it is derived from lines, so a prior lookup doesn't affect equality.
bool LinesState::operator==(const LinesState& other) const {
  return ready == other.ready && groupName == other.groupName && testUrl == other.testUrl &&
         lines == other.lines && infoNodes == other.infoNodes && currentLine == other.currentLine &&
         autoPickName == other.autoPickName && autoPickNow == other.autoPickNow &&
         lastUpdateDate == other.lastUpdateDate;
}

LinesState buildLinesState(const LinesSources& sources) {
  LinesState state;
  // Set before the early return so the date survives when there is no group.
  state.lastUpdateDate = sources.officialLastUpdate;
  if (!sources.group) return state;
  const auto& group = *sources.group;
  state.ready = true;
  state.groupName = group.name;
  state.testUrl = group.testUrl;
  state.currentLine = core::currentLineOf(group, sources.selectedMap);
  for (const auto& member : group.all)
    if (core::isAutoGroup(member)) {
      state.autoPickName = member.name;
      state.autoPickNow = member.now;
      break;
    }
  for (const auto& member : group.all) {
    // Tested first, so a matching name lands in infoNodes whatever the member's type.
    if (core::isInfoNodeName(member.name)) {
      state.infoNodes.push_back(member.name);
      continue;
    }
    if (core::isAutoGroup(member)) continue;
    const QString type = QString::fromStdString(member.type).toLower();
    if (type == QLatin1String("selector") || type == QLatin1String("relay")) continue;
    if (core::isBuiltInOutbound(member)) continue;
    // Stays empty when the server lists no rate, leaving rateText with just the name to go on.
    std::optional<double> serverRate;
    if (auto rate = sources.serverRates.find(member.name); rate != sources.serverRates.end())
      serverRate = rate->second;
    state.lines.push_back({member.name, regionCache().regionFor(member.name),
                           QString::fromStdString(member.type).toUpper().toStdString(),
                           rateText(member.name, serverRate)});
  }
  return state;
}

}  // namespace nerovik::lines
