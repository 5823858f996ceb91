#include "transport/anytls/util/string_map.h"

namespace tarsel::transport::anytls::util {

std::string ToBytes(const StringMap& m) {
  std::string out;
  for (const auto& [key, value] : m) {
    if (!out.empty()) out.push_back('\n');
    out += key;
    out.push_back('=');
    out += value;
  }
  return out;
}

StringMap StringMapFromBytes(std::string_view text) {
  StringMap m;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos)
      m.insert_or_assign(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    start = end + 1;
  }
  return m;
}

}  // namespace tarsel::transport::anytls::util
