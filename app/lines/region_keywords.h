#pragma once

#include <string_view>
#include <vector>

namespace nerovik::lines {

// One region of the keyword table: its code and the lower-case words that name it in line
// names (Chinese in simplified and traditional forms, English, cities, the code itself).
struct RegionKeywords {
  std::string_view code;
  std::vector<std::string_view> keywords;
};

// The table in its stored order; every keyword belongs to exactly one region.
const std::vector<RegionKeywords>& regionKeywordTable();

}  // namespace nerovik::lines
