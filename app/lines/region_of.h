#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

namespace nerovik::lines {

// The two-letter region code a line's name points at ("HK", "US", ...), "" when none. The
// longest keyword found in the lower-cased name wins; two-letter Latin keywords such as "hk"
// count only as whole words ("HK-01" is HK, "thkx" is nothing), so they are tried last.
std::string regionOf(const std::string& lineName);

// Line name -> region, so each distinct name is looked at once. It never holds more than 4097
// names: a new name that finds it fuller than 4096 empties it first.
class RegionCache {
 public:
  static constexpr std::size_t kMostNames = 4096;

  const std::string& regionFor(const std::string& lineName);
  std::size_t size() const { return regions_.size(); }

 private:
  std::unordered_map<std::string, std::string> regions_;
};

// The app's one cache; used on the app thread only.
RegionCache& regionCache();

}  // namespace nerovik::lines
