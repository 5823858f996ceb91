/*
 * A small parser in which each helper takes a view by reference and removes what it has consumed,
 * so IsJsonContentType walks the value from left to right. The media type is compared only after
 * the whole value has parsed.
 */
#include "helper/service/hub/content_type.h"

#include <cctype>
#include <string>

namespace helper::service::hub {
namespace {

// Media types are tokens (RFC 9110): parsed here because the check is this small.
bool IsTokenChar(char c) {
  // The cast matters: isalnum is undefined for negative values, which a plain char above 0x7F can
  // have.
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view Token(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n]))
    ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

void SkipBlanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
}

// A backslash takes the next character with it, so an escaped quote does not end the string; a
// missing closing quote gives false.
bool QuotedString(std::string_view& s) {
  if (s.empty() || s.front() != '"') return false;
  s.remove_prefix(1);
  while (!s.empty()) {
    char c = s.front();
    s.remove_prefix(1);
    if (c == '"') return true;
    if (c == '\\') {
      if (s.empty()) return false;
      s.remove_prefix(1);
    }
  }
  return false;
}

// Only a is lowered, so b must be given in lower case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

}  // namespace

bool IsJsonContentType(std::optional<std::string_view> content_type) {
  if (!content_type) return true;
  std::string_view s = *content_type;
  SkipBlanks(s);
  std::string_view type = Token(s);
  if (type.empty() || s.empty() || s.front() != '/') return false;
  s.remove_prefix(1);
  std::string_view subtype = Token(s);
  if (subtype.empty()) return false;
  SkipBlanks(s);
  // For "; charset=utf-8" each round consumes the semicolon, the name, the equals sign and the
  // value, then trailing blanks. A parameter without a value, as in "; charset", is refused.
  while (!s.empty()) {
    if (s.front() != ';') return false;
    s.remove_prefix(1);
    SkipBlanks(s);
    if (Token(s).empty() || s.empty() || s.front() != '=') return false;
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '"') {
      if (!QuotedString(s)) return false;
    } else if (Token(s).empty()) {
      return false;
    }
    SkipBlanks(s);
  }
  return EqualsIgnoringCase(type, "application") && EqualsIgnoringCase(subtype, "json");
}

}  // namespace helper::service::hub
