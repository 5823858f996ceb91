#include "common/structure/fields.h"

namespace tarsel::common::structure {

namespace {

// The value of tag `key` in a `key:"value" other:"value"` tag string.
std::optional<std::string> LookupTag(std::string_view tags, std::string_view key) {
  while (!tags.empty()) {
    while (!tags.empty() && tags.front() == ' ')
      tags.remove_prefix(1);
    const size_t colon = tags.find(':');
    if (colon == std::string_view::npos || colon + 1 >= tags.size() || tags[colon + 1] != '"') {
      return std::nullopt;
    }
    const std::string_view name = tags.substr(0, colon);
    const size_t close = tags.find('"', colon + 2);
    if (close == std::string_view::npos) return std::nullopt;
    if (name == key) return std::string(tags.substr(colon + 2, close - colon - 2));
    tags.remove_prefix(close + 1);
  }
  return std::nullopt;
}

}  // namespace

TagInfo ParseTag(const FieldInfo& field, std::string_view tag_key) {
  TagInfo info;
  const std::optional<std::string> tag = LookupTag(field.tags, tag_key);
  if (!tag) {
    info.key = field.name;
    return info;
  }
  std::string_view rest = *tag;
  size_t comma = rest.find(',');
  info.key = std::string(rest.substr(0, comma));
  bool mode_chosen = false;
  while (comma != std::string_view::npos) {
    rest.remove_prefix(comma + 1);
    comma = rest.find(',');
    const std::string_view option = rest.substr(0, comma);
    if (option == "omitempty") {
      info.omitempty = true;
    } else if (!mode_chosen && (option == "squash" || option == "remain")) {
      info.squash = option == "squash";
      info.remain = option == "remain";
      mode_chosen = true;
    }
  }
  if (info.key.empty()) info.key = field.name;
  return info;
}

}  // namespace tarsel::common::structure
