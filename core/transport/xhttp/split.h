#pragma once
// A text cut at every `sep`: the parts in order, empty ones included, so a text without `sep`
// is one part and an empty text one empty part.
#include <string>
#include <vector>

namespace tarsel::transport::xhttp {

inline std::vector<std::string> SplitAt(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace tarsel::transport::xhttp
