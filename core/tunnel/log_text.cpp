/*
 * Renders connection metadata as text for log lines, reading the record and leaving it unchanged.
 */
#include "tunnel/log_text.h"

#include <cctype>
#include <nlohmann/json.hpp>

namespace tarsel::tunnel {

std::string NetText(const constant::Metadata& m) {
  std::string s = m.NetWork.String();
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string MetadataSyntax(const constant::Metadata& m) {
  // An ordered object keeps the fields in the order to_json adds them, not sorted by key.
  nlohmann::ordered_json j;
  to_json(j, m);
  std::string out = "&constant.Metadata{";
  bool first = true;
  for (const auto& [k, v] : j.items()) {
    if (!first) out += ", ";
    first = false;
    out += k + ":" + v.dump();
  }
  return out + "}";
}

}  // namespace tarsel::tunnel
