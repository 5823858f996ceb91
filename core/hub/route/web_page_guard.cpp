#include "hub/route/web_page_guard.h"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>

namespace tarsel::hub::route {

namespace {

bool IsPort(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    port = host.substr(close + 1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon);
  }
  if (!port.empty() && !(port.front() == ':' && IsPort(port.substr(1)))) return false;
  return name == "127.0.0.1" || name == "[::1]" || boost::algorithm::iequals(name, "localhost");
}

bool IsLoopbackOrigin(std::string_view origin) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (boost::algorithm::istarts_with(origin, scheme))
      return IsLoopbackHost(origin.substr(scheme.size()));
  }
  return false;
}

bool FromThisMachine(const Request& r, const CorsPolicy& cors) {
  // HTTP/2 carries the host as the authority; HTTP/1.1 as the Host field, which the server
  // copies into the authority.
  const std::string host = r.raw.authority.empty() ? r.Header("Host") : r.raw.authority;
  if (!IsLoopbackHost(host)) return false;
  if (!r.HasHeader("Origin")) return true;
  const std::string origin = r.Header("Origin");
  return IsLoopbackOrigin(origin) || cors.OriginAllowed(origin);
}

}  // namespace tarsel::hub::route
