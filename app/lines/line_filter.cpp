/*
 * Narrows the line list for the table and builds the region chips that steer it. Chips and rows
 * both pass the chosen region through effectiveRegion, so they agree on the region in force when
 * given the same lines and selection. Nothing is stored: each call counts the regions afresh.
 */
#include "app/lines/line_filter.h"

#include <algorithm>

#include "app/lines/region_names.h"

namespace nerovik::lines {

std::vector<RegionCount> regionCounts(const std::vector<LineItem>& lines) {
  std::vector<RegionCount> regions;
  // Kept apart so that it can go last wherever such a line first appears, and left empty when
  // there is none, so no chip with a count of 0 arises. Regions HK, "", JP, HK give HK 2, JP 1, ""
  // 1.
  std::optional<RegionCount> without;
  for (const auto& line : lines) {
    if (line.region.empty()) {
      if (!without) without = RegionCount{"", 0};
      ++without->count;
      continue;
    }
    auto found = std::find_if(regions.begin(), regions.end(),
                              [&](const RegionCount& r) { return r.code == line.region; });
    if (found == regions.end())
      regions.push_back({line.region, 1});
    else
      ++found->count;
  }
  if (without) regions.push_back(*without);
  return regions;
}

std::string effectiveRegion(const std::string& selectedRegion,
                            const std::vector<RegionCount>& regions) {
  if (selectedRegion == kAllRegions) return selectedRegion;
  for (const auto& region : regions)
    if (region.code == selectedRegion) return selectedRegion;
  // Only the returned value falls back; the caller's selection is untouched and takes effect again
  // if the region comes back.
  return kAllRegions;
}

std::vector<RegionChip> regionChips(const std::vector<LineItem>& lines,
                                    const std::string& selectedRegion, bool english) {
  const auto regions = regionCounts(lines);
  const std::string selected = effectiveRegion(selectedRegion, regions);
  std::vector<RegionChip> chips;
  chips.push_back({kAllRegions, english ? QStringLiteral("All") : QStringLiteral("全部"),
                   static_cast<int>(lines.size()), selected == kAllRegions});
  for (const auto& region : regions)
    chips.push_back({region.code, regionDisplayName(region.code, english), region.count,
                     selected == region.code});
  return chips;
}

std::vector<LineItem> searchLines(const std::vector<LineItem>& lines, const QString& query,
                                  bool english) {
  const QString q = query.trimmed().toLower();
  if (q.isEmpty()) return lines;
  std::vector<LineItem> found;
  // Name and region name match on any part, the code only as a whole: "u" does not match by the
  // code "US", while "us" does. A line without a region cannot match by code, as q is not empty
  // here.
  for (const auto& line : lines) {
    const QString region = QString::fromStdString(line.region).toLower();
    if (QString::fromStdString(line.name).toLower().contains(q) ||
        regionDisplayName(line.region, english).toLower().contains(q) || region == q)
      found.push_back(line);
  }
  return found;
}

std::vector<LineItem> filteredLines(const std::vector<LineItem>& lines,
                                    const std::string& selectedRegion, const QString& query,
                                    bool english) {
  // Regions are counted over the full list, before the search, so a search without hits in the
  // chosen region gives no rows instead of falling back to all regions.
  const std::string region = effectiveRegion(selectedRegion, regionCounts(lines));
  if (region == kAllRegions) return searchLines(lines, query, english);
  std::vector<LineItem> inRegion;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(inRegion),
               [&](const LineItem& line) { return line.region == region; });
  return searchLines(inRegion, query, english);
}

QString emptyTableText(const QString& query, bool english) {
  // Trimmed as in searchLines, so a query of blanks counts as no search.
  if (!query.trimmed().isEmpty())
    return english ? QStringLiteral("No matching nodes") : QStringLiteral("没有匹配的节点");
  return english ? QStringLiteral("No lines in this region yet")
                 : QStringLiteral("这个地区还没有线路");
}

}  // namespace nerovik::lines
