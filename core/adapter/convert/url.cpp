#include "adapter/convert/url.h"
#include "common/utils/hex_value.h"

#include <cctype>

namespace tarsel::adapter::convert {
namespace {

// Which component of a URL a text belongs to; each has its own set of characters left as they are.
enum class Component { Path, PathSegment, Host, UserPassword, QueryComponent, Fragment };

bool IsOneOf(char c, std::string_view set) {
  return set.find(c) != std::string_view::npos;
}

// The characters a URL reserves as delimiters inside a component.
bool IsSubDelim(char c) {
  return IsOneOf(c, "!$&'()*+,;=");
}

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

using common::utils::HexValue;

bool ShouldEscape(char c, Component part) {
  if (IsAlnum(c)) return false;
  if (part == Component::Host && (IsSubDelim(c) || IsOneOf(c, ":[]<>\""))) return false;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (part) {
        case Component::Path:
          return c == '?';
        case Component::PathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Component::UserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Component::QueryComponent:
          return true;
        case Component::Fragment:
          return false;
        case Component::Host:
          return true;
      }
      return true;
    default:
      break;
  }
  if (part == Component::Fragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::optional<std::string> Unescape(std::string_view s, Component part) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = HexValue(s[i + 1]);
      const int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi << 4 | lo);
      i += 2;
    } else if (c == '+' && part == Component::QueryComponent) {
      out += ' ';
    } else {
      // A host may carry non-ASCII names but none of the ASCII characters URLs reserve.
      if (part == Component::Host && static_cast<unsigned char>(c) < 0x80 &&
          ShouldEscape(c, part)) {
        return std::nullopt;
      }
      out += c;
    }
  }
  return out;
}

std::string Escape(std::string_view s, Component part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == ' ' && part == Component::QueryComponent) {
      out += '+';
    } else if (ShouldEscape(c, part)) {
      out += '%';
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// "" or ":" followed by digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ValidUserInfo(std::string_view s) {
  for (char c : s) {
    if (IsAlnum(c)) continue;
    if (IsSubDelim(c) || IsOneOf(c, "-._:~%@")) continue;
    return false;
  }
  return true;
}

Error ParseHost(std::string_view host, std::string& out) {
  if (host.starts_with('[')) {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error::New("missing ']' in host");
    if (!ValidOptionalPort(host.substr(close + 1))) {
      return Errorf("invalid port %q after host", std::string(host.substr(close + 1)));
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(colon))) {
      return Errorf("invalid port %q after host", std::string(host.substr(colon)));
    }
  }
  std::optional<std::string> unescaped = Unescape(host, Component::Host);
  if (!unescaped) return Errorf("invalid character in host name %q", std::string(host));
  out = std::move(*unescaped);
  return {};
}

Error ParseAuthority(std::string_view authority, URL& url) {
  const size_t at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (Error err = ParseHost(host, url.host)) return err;
  if (at == std::string_view::npos) return {};
  const std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserInfo(userinfo)) return Error::New("invalid userinfo");
  url.has_user = true;
  const size_t colon = userinfo.find(':');
  std::optional<std::string> user = Unescape(userinfo.substr(0, colon), Component::UserPassword);
  if (!user) return Error::New("invalid userinfo");
  url.username = std::move(*user);
  if (colon != std::string_view::npos) {
    std::optional<std::string> password =
        Unescape(userinfo.substr(colon + 1), Component::UserPassword);
    if (!password) return Error::New("invalid userinfo");
    url.has_password = true;
    url.password = std::move(*password);
  }
  return {};
}

// The scheme before the first ":", when the text starts with one; empty otherwise.
Result<std::string_view> SplitScheme(std::string_view& rest) {
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::string_view{};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error::New("missing protocol scheme");
      const std::string_view scheme = rest.substr(0, i);
      rest.remove_prefix(i + 1);
      return scheme;
    }
    return std::string_view{};
  }
  return std::string_view{};
}

// Splits a host with optional port at the port's ":".
std::pair<std::string_view, std::string_view> SplitHostPort(std::string_view host) {
  std::string_view port;
  if (const size_t colon = host.rfind(':');
      colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return {host, port};
}

}  // namespace

std::string URL::Hostname() const {
  return std::string(SplitHostPort(host).first);
}

std::string URL::Port() const {
  return std::string(SplitHostPort(host).second);
}

std::string URL::EscapedUserInfo() const {
  if (!has_user) return "";
  std::string out = Escape(username, Component::UserPassword);
  if (has_password) out += ":" + Escape(password, Component::UserPassword);
  return out;
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || has_user) {
      if (!host.empty() || !path.empty() || has_user) out += "//";
      if (has_user) out += EscapedUserInfo() + "@";
      out += Escape(host, Component::Host);
    }
    if (!path.empty() && path[0] != '/' && !host.empty()) out += '/';
    out += Escape(path, Component::Path);
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + Escape(fragment, Component::Fragment);
  return out;
}

Result<URL> ParseURL(std::string_view raw) {
  URL url;
  std::string_view rest = raw;
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    std::optional<std::string> fragment = Unescape(rest.substr(hash + 1), Component::Fragment);
    if (!fragment) return Error::New("invalid URL escape in fragment");
    url.fragment = std::move(*fragment);
    rest = rest.substr(0, hash);
  }
  for (char c : rest) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Error::New("invalid control character in URL");
    }
  }
  Result<std::string_view> scheme = SplitScheme(rest);
  if (!scheme) return scheme.error();
  for (char c : *scheme)
    url.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);
      return url;
    }
    // Without a scheme, a ":" in the first segment would read as one.
    const size_t colon = rest.find(':');
    if (colon != std::string_view::npos && colon < rest.find('/')) {
      return Error::New("first path segment in URL cannot contain colon");
    }
  }
  if (rest.starts_with("//") && (!url.scheme.empty() || !rest.starts_with("///"))) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    if (Error err = ParseAuthority(rest.substr(0, slash), url)) return err;
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  std::optional<std::string> path = Unescape(rest, Component::Path);
  if (!path) return Error::New("invalid URL escape in path");
  url.path = std::move(*path);
  return url;
}

QueryValues ParseQuery(std::string_view raw_query) {
  QueryValues values;
  while (!raw_query.empty()) {
    const size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view{} : raw_query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const size_t eq = pair.find('=');
    std::optional<std::string> key = Unescape(pair.substr(0, eq), Component::QueryComponent);
    std::optional<std::string> value =
        eq == std::string_view::npos ? std::string()
                                     : Unescape(pair.substr(eq + 1), Component::QueryComponent);
    if (!key || !value) continue;
    values[std::move(*key)].push_back(std::move(*value));
  }
  return values;
}

std::string QueryGet(const QueryValues& query, std::string_view key) {
  const auto it = query.find(key);
  if (it == query.end() || it->second.empty()) return "";
  return it->second.front();
}

std::string EncodeQuery(const QueryValues& query) {
  std::string out;
  for (const auto& [key, values] : query) {
    for (const std::string& value : values) {
      if (!out.empty()) out += '&';
      out +=
          Escape(key, Component::QueryComponent) + "=" + Escape(value, Component::QueryComponent);
    }
  }
  return out;
}

std::optional<std::string> PathUnescape(std::string_view text) {
  return Unescape(text, Component::PathSegment);
}

}  // namespace tarsel::adapter::convert
