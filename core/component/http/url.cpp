/*
 * Splits an absolute http or https URL into its parts, builds addresses and header text from them,
 * and resolves a location against a parsed URL. ParseUrl lower-cases the scheme, fills in a
 * missing port and makes the target start with a slash, which the methods and ResolveReference
 * build on. A bracketed host is stored without its brackets. Parse errors quote the text only
 * after RedactRaw has shortened it.
 */
#include "component/http/url.h"

#include <cctype>

#include "common/strfmt/sprintf.h"
#include "common/utils/hex_value.h"

namespace tarsel::component::http {

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

using common::utils::HexValue;

bool PercentDecode(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // Two characters must follow the percent sign: "%41" has size 3, passes at i = 0 and gives 4 *
    // 16 + 1 = 65, an "A", while "%4" is refused.
    if (i + 2 >= in.size()) return false;
    const int hi = HexValue(in[i + 1]);
    const int lo = HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

std::string DefaultPort(const std::string& scheme) {
  return scheme == "https" ? "443" : "80";
}

// The text without user information and query, for the parse error itself.
std::string RedactRaw(const std::string& text) {
  std::string out = text;
  if (size_t q = out.find_first_of("?#"); q != std::string::npos) out.resize(q);
  const size_t scheme_end = out.find("://");
  const size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const size_t path = out.find('/', authority);
  const size_t at = out.rfind('@', path == std::string::npos ? std::string::npos : path);
  if (at != std::string::npos && at >= authority) out.erase(authority, at + 1 - authority);
  return out;
}

}  // namespace

std::string Url::Address() const {
  // A colon in the host marks an IPv6 address, which needs brackets to keep it apart from the
  // port.
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

std::string Url::HostField() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != DefaultPort(scheme)) h += ":" + port;
  return h;
}

std::string Url::Origin() const {
  return scheme + "://" + Lower(host) + ":" + port;
}

std::string Url::Redacted() const {
  std::string path = target.substr(0, target.find('?'));
  return scheme + "://" + HostField() + path;
}

Result<Url> ParseUrl(const std::string& text) {
  auto fail = [&text](const char* why) -> Error {
    return Error::New(Sprintf("parse %q: %s", RedactRaw(text), why));
  };
  for (char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
    // as control characters.
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) {
      return fail("invalid character in URL");
    }
  }
  const size_t scheme_end = text.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return fail("missing protocol scheme");
  Url u;
  u.scheme = Lower(text.substr(0, scheme_end));
  if (u.scheme != "http" && u.scheme != "https") return fail("unsupported protocol scheme");

  const size_t authority_start = scheme_end + 3;
  const size_t authority_end = text.find_first_of("/?#", authority_start);
  // Without a path, query or fragment authority_end is npos; the difference is then still larger
  // than the rest of the text, and substr stops at its end.
  std::string authority = text.substr(authority_start, authority_end - authority_start);
  // The last "@" ends the user information, so "u:a@b@h" gives the password "a@b" and the host
  // "h".
  if (const size_t at = authority.rfind('@'); at != std::string::npos) {
    const std::string info = authority.substr(0, at);
    authority.erase(0, at + 1);
    const size_t colon = info.find(':');
    if (!PercentDecode(info.substr(0, colon), u.user)) return fail("invalid user information");
    if (colon != std::string::npos && !PercentDecode(info.substr(colon + 1), u.password)) {
      return fail("invalid user information");
    }
    u.has_user = true;
  }
  std::string port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return fail("missing ']' in host");
    u.host = authority.substr(1, close - 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return fail("invalid port after host");
      port = rest.substr(1);
    }
  } else if (const size_t colon = authority.rfind(':'); colon != std::string::npos) {
    u.host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  } else {
    u.host = authority;
  }
  if (u.host.empty()) return fail("missing host");
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return fail("invalid port");
  }
  // The length is checked first: with at most five digits std::stoi cannot go out of range.
  if (port.size() > 5 || (!port.empty() && std::stoi(port) > 65535)) return fail("invalid port");
  u.port = port.empty() ? DefaultPort(u.scheme) : port;

  u.target = authority_end == std::string::npos ? "" : text.substr(authority_end);
  if (const size_t hash = u.target.find('#'); hash != std::string::npos) u.target.resize(hash);
  if (u.target.empty() || u.target.front() != '/') u.target.insert(0, "/");
  return u;
}

std::string ResolveReference(const Url& base, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  if (location.rfind("//", 0) == 0) return base.scheme + ":" + location;
  const std::string prefix = base.scheme + "://" + base.HostField();
  if (!location.empty() && location.front() == '/') return prefix + location;
  std::string path = base.target.substr(0, base.target.find('?'));
  // Keeps the path up to its last slash: a base target of "/a/b?x" and the location "c" give
  // "/a/c".
  path.resize(path.rfind('/') + 1);
  return prefix + path + location;
}

}  // namespace tarsel::component::http
