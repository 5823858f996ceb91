#include "transport/xhttp/request.h"

#include <algorithm>
#include <cctype>

#include "common/utils/hex_value.h"
#include "component/http/trim_ows.h"

namespace tarsel::transport::xhttp {

namespace {

using component::http::TrimOws;

using common::utils::HexValue;

std::optional<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string Request::URLString() const {
  std::string out = scheme + "://" + host + path;
  if (!raw_query.empty()) out += "?" + raw_query;
  return out;
}

std::string Request::Target() const {
  return raw_query.empty() ? path : path + "?" + raw_query;
}

void Request::AddCookie(const std::string& name, const std::string& value) {
  std::string pair = name + "=" + value;
  std::string existing = header.Get("Cookie");
  header.Set("Cookie", existing.empty() ? pair : existing + "; " + pair);
}

QueryValues ParseQuery(std::string_view raw) {
  QueryValues out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq), true);
    auto value =
        Unescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
    if (!key || !value) continue;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

std::string EncodeQuery(QueryValues values) {
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out += "&";
    out += QueryEscape(k) + "=" + QueryEscape(v);
  }
  return out;
}

void SetQueryValue(QueryValues& values, const std::string& key, const std::string& value) {
  std::erase_if(values, [&](const auto& kv) { return kv.first == key; });
  values.emplace_back(key, value);
}

std::string QueryGet(const QueryValues& values, const std::string& key) {
  for (const auto& [k, v] : values) {
    if (k == key) return v;
  }
  return {};
}

std::optional<std::string> UnescapePath(std::string_view path) {
  return Unescape(path, false);
}

std::optional<std::string> RequestCookie(const component::http2::Fields& fields,
                                         const std::string& name) {
  for (const auto& [field, value] : fields) {
    if (field.size() != 6 || !std::equal(field.begin(), field.end(), "cookie", [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      continue;
    }
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = TrimOws(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      if (TrimOws(part.substr(0, eq)) != name) continue;
      std::string_view v = part.substr(eq + 1);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return std::nullopt;
}

}  // namespace tarsel::transport::xhttp
