#include "config/section_parsers.h"

#include <cctype>

namespace tarsel::config {

namespace {

std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return std::string(s);
}

// Without the home directory at hand, only relative paths that stay below it are safe.
Error DefaultCheckSafePath(const std::string& path) {
  bool climbs =
      path.empty() || path[0] == '/' || path[0] == '\\' || (path.size() >= 2 && path[1] == ':');
  size_t start = 0;
  while (!climbs && start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) climbs = true;
    start = end + 1;
  }
  if (climbs) return Errorf("path is not subpath of home directory: %s", path);
  return {};
}

}  // namespace

RuleLine SplitRuleLine(const std::string& line) {
  std::vector<std::string> items;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i <= line.size(); ++i) {
    const char c = i < line.size() ? line[i] : ',';
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      items.push_back(Trim(std::string_view(line).substr(start, i - start)));
      start = i + 1;
    }
  }
  RuleLine out;
  for (char c : items[0])
    out.Type += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (out.Type == "MATCH") {
    if (items.size() > 1) out.Target = items[1];
    return out;
  }
  if (items.size() > 1) out.Payload = items[1];
  if (items.size() > 2) out.Target = items[2];
  for (size_t i = 3; i < items.size(); ++i)
    out.Params.push_back(items[i]);
  return out;
}

SectionParsers& Parsers() {
  static SectionParsers parsers = [] {
    SectionParsers p;
    p.SplitRule = SplitRuleLine;
    p.CheckSafePath = DefaultCheckSafePath;
    return p;
  }();
  return parsers;
}

}  // namespace tarsel::config
