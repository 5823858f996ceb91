#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "app/lines/lines_state.h"

// How the Lines page narrows its table: by region chip and by search text.
namespace nerovik::lines {

inline constexpr const char* kAllRegions = "all";

// A region and how many lines it has; the empty code stands for lines without a region.
struct RegionCount {
  std::string code;
  int count = 0;
  bool operator==(const RegionCount&) const = default;
};

// The regions in the order they first appear among the lines, lines without a region last.
std::vector<RegionCount> regionCounts(const std::vector<LineItem>& lines);

// The chosen region while the lines still have it, else "all" (a refresh removed it).
std::string effectiveRegion(const std::string& selectedRegion,
                            const std::vector<RegionCount>& regions);

// One chip of the region bar: "全部" / "All" first, then each region ("其他" / "Other" for lines
// without one, last).
struct RegionChip {
  std::string code;  // "all" for the first chip
  QString label;
  int count = 0;
  bool selected = false;
};
std::vector<RegionChip> regionChips(const std::vector<LineItem>& lines,
                                    const std::string& selectedRegion, bool english);

// The lines a search text keeps, in order: those whose name, region name (in the interface's
// language) or region code match the trimmed, lower-cased text; all lines for an empty text.
std::vector<LineItem> searchLines(const std::vector<LineItem>& lines, const QString& query,
                                  bool english);

// The table's rows: the chosen region's lines (all for "all"), then the search.
std::vector<LineItem> filteredLines(const std::vector<LineItem>& lines,
                                    const std::string& selectedRegion, const QString& query,
                                    bool english);

// What the table says without rows: "没有匹配的节点" / "No matching nodes" after a search,
// else "这个地区还没有线路" / "No lines in this region yet".
QString emptyTableText(const QString& query, bool english);

}  // namespace nerovik::lines
