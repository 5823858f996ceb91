#pragma once
// The parts of a download URL that a request needs. Written here because Debian's Boost ships
// Boost.URL only as sources; downloads need just http and https with an authority.
#include <string>

#include "common/errors/result.h"

namespace tarsel::component::http {

struct Url {
  std::string scheme;  // "http" or "https", lower case
  std::string user;    // percent-decoded
  std::string password;
  bool has_user = false;
  std::string host;    // without brackets
  std::string port;    // the scheme's default when absent
  std::string target;  // path and query, "/" when the path is empty; no fragment

  // "host:port" (brackets around an IPv6 host), as the dial step takes it.
  std::string Address() const;
  // The Host field: the port left out when it is the scheme's default.
  std::string HostField() const;
  // scheme, host and port: redirects between different origins lose the credentials.
  std::string Origin() const;
  // The URL without user information and query, for error texts: both may carry secrets.
  std::string Redacted() const;
};

// Fails with `parse "<url without user info and query>": <why>`.
Result<Url> ParseUrl(const std::string& text);

// Resolves a Location field against the URL it came from (absolute, scheme-relative,
// absolute-path or relative-path references).
std::string ResolveReference(const Url& base, const std::string& location);

}  // namespace tarsel::component::http
