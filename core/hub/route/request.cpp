#include "hub/route/request.h"
#include "common/utils/hex_value.h"

#include <boost/beast/core/string.hpp>

namespace tarsel::hub::route {

namespace {

using common::utils::HexValue;

Result<std::string> Unescape(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return Errorf("invalid URL escape %q", std::string(text.substr(i)));
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return Errorf("invalid URL escape %q", std::string(text.substr(i, 3)));
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

void SplitTarget(std::string_view target, std::string& path, std::string& query) {
  const size_t q = target.find('?');
  path = std::string(target.substr(0, q));
  query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
}

Result<std::string> PathUnescape(std::string_view text) {
  return Unescape(text, false);
}

Result<std::string> QueryUnescape(std::string_view text) {
  return Unescape(text, true);
}

bool Request::HasHeader(std::string_view name) const {
  for (const auto& field : raw.fields)
    if (boost::beast::iequals(field.first, name)) return true;
  return false;
}

std::optional<std::string> Request::QueryValue(std::string_view name) const {
  std::string_view rest = raw_query;
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // Pairs with a ";" or a bad escape are skipped, as a form parser does.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const size_t eq = pair.find('=');
    Result<std::string> key = QueryUnescape(pair.substr(0, eq));
    if (!key.ok() || *key != name) continue;
    Result<std::string> value =
        QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value.ok()) continue;
    return *value;
  }
  return std::nullopt;
}

std::string Request::Param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::string getEscapeParam(const Request& r, const std::string& name) {
  const std::string raw = r.Param(name);
  Result<std::string> decoded = PathUnescape(raw);
  return decoded.ok() ? *decoded : raw;
}

}  // namespace tarsel::hub::route
