#include "common/jsontext/writer.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace tarsel::common::jsontext {

namespace {

// Whether dump() writes the string's bytes unchanged: printable ASCII without a quote or a
// backslash. Anything else (controls, UTF-8 to check) goes through the library itself.
bool PlainASCII(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') return false;
  }
  return true;
}

}  // namespace

namespace {

void AppendEscapedHTML(std::string& out, std::string_view json) {
  size_t start = 0;
  for (size_t i = 0; i < json.size(); ++i) {
    const char* escaped = nullptr;
    switch (json[i]) {
      case '<':
        escaped = "\\u003c";
        break;
      case '>':
        escaped = "\\u003e";
        break;
      case '&':
        escaped = "\\u0026";
        break;
      default:
        continue;
    }
    out.append(json.substr(start, i - start));
    out.append(escaped);
    start = i + 1;
  }
  out.append(json.substr(start));
}

}  // namespace

std::string EscapeHTML(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  AppendEscapedHTML(out, json);
  return out;
}

void Writer::AppendQuoted(std::string_view quoted) {
  if (options_.escape_html) {
    AppendEscapedHTML(out_, quoted);
  } else {
    out_.append(quoted);
  }
}

Writer& Writer::String(std::string_view text) {
  if (PlainASCII(text)) {
    out_.push_back('"');
    AppendQuoted(text);
    out_.push_back('"');
    return *this;
  }
  const auto handler = options_.replace_invalid_utf8 ? nlohmann::json::error_handler_t::replace
                                                     : nlohmann::json::error_handler_t::strict;
  AppendQuoted(nlohmann::json(std::string(text)).dump(-1, ' ', false, handler));
  return *this;
}

Writer& Writer::Int(int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, result.ptr);
  return *this;
}

Writer& Writer::Uint(uint64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, result.ptr);
  return *this;
}

Writer& Writer::Strings(const std::vector<std::string>& list) {
  out_.push_back('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out_.push_back(',');
    String(list[i]);
  }
  out_.push_back(']');
  return *this;
}

}  // namespace tarsel::common::jsontext
