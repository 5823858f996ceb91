#pragma once

#include <QString>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/records/core_reports.h"
#include "app/records/values.h"

namespace nerovik::lines {

// One line of the main group as the screens show it.
struct LineItem {
  std::string name;                 // as the core reports it; the key of the line
  std::string region;               // "HK", "US", ...; "" when the name names none
  std::string type;                 // upper case
  std::optional<std::string> rate;  // "1.0x", ...

  bool operator==(const LineItem&) const = default;
};

// The second text line of a line: the type, and the rate when it has one.
QString lineSubtitle(const LineItem& line, bool english);

// The lines view of the current group: its ordinary lines, the notices the subscription carries
// as node names, the current line and the group's automatic member.
struct LinesState {
  bool ready = false;  // a current group exists
  std::optional<std::string> groupName;
  std::optional<std::string> testUrl;
  std::vector<LineItem> lines;
  std::vector<std::string> infoNodes;
  std::optional<std::string> currentLine;
  std::optional<std::string> autoPickName;  // the group's first automatic member
  std::optional<std::string> autoPickNow;   // the line that member uses now
  std::optional<records::DateTime> lastUpdateDate;

  // The group's automatic member is the current line.
  bool isAutoSelect() const;
  // The line in use: the automatic member's choice while automatic selection is on, else the
  // current line; with automatic selection on and no such line, the first line.
  const LineItem* currentLineRecord() const;
  // The line of that name (the last one when names repeat), looked up in an index built on the
  // first call and kept with this state.
  const LineItem* lineByName(const std::string& name) const;

  bool operator==(const LinesState& other) const;

 private:
  // Positions in `lines`, so that a copy of the state can share it.
  mutable std::shared_ptr<const std::unordered_map<std::string, std::size_t>> index_;
};

// What the lines view is built from.
struct LinesSources {
  std::optional<records::Group> group;        // the current group; none in direct mode
  records::TextMap selectedMap;               // the current profile's choices
  std::map<std::string, double> serverRates;  // the panel's rate per server name
  std::optional<records::DateTime> officialLastUpdate;
};

// Members that are notices go to the information nodes; automatic groups, Selector and Relay
// groups and built-in outbounds are left out; every other member is a line, in member order.
LinesState buildLinesState(const LinesSources& sources);

}  // namespace nerovik::lines
