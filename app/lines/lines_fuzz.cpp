// Line names as subscriptions bring them (one per input line, any bytes) through region
// detection, the rate text and the search, with the first name doubling as the search text.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/lines/line_filter.h"
#include "app/lines/rate_text.h"
#include "app/lines/region_of.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nerovik::lines;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<LineItem> lines;
  std::size_t start = 0;
  while (start <= input.size() && lines.size() < 64) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string name(input.substr(start, end - start));
    lines.push_back({name, regionOf(name), "SS", rateText(name)});
    start = end + 1;
  }
  const QString query = QString::fromStdString(lines.front().name);
  for (bool english : {false, true}) {
    const auto found = searchLines(lines, query, english);
    if (found.size() > lines.size()) __builtin_trap();
    for (const auto& chip : regionChips(lines, lines.front().region, english))
      if (chip.count < 0) __builtin_trap();
  }
  return 0;
}
