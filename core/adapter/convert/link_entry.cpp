#include "adapter/convert/link_entry.h"

#include <cctype>

namespace tarsel::adapter::convert {

Value NewLinkEntry(std::string name, std::string type, Value server, Value port) {
  Value entry = Value::MakeMap();
  entry.Set("name", Text(std::move(name)));
  entry.Set("type", Text(std::move(type)));
  entry.Set("server", std::move(server));
  entry.Set("port", std::move(port));
  return entry;
}

Value SplitList(std::string_view text, char separator) {
  Value list = Value::MakeList();
  while (true) {
    const size_t at = text.find(separator);
    list.AsList().push_back(Text(std::string(text.substr(0, at))));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return list;
}

Value OneElementList(std::string text) {
  return Value::MakeList({Text(std::move(text))});
}

bool ParseBool(std::string_view text, bool* valid) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (valid) *valid = true;
  for (std::string_view t : kTrue) {
    if (text == t) return true;
  }
  for (std::string_view f : kFalse) {
    if (text == f) return false;
  }
  if (valid) *valid = false;
  return false;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

}  // namespace tarsel::adapter::convert
