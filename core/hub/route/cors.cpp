#include "hub/route/cors.h"

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>

namespace tarsel::hub::route {

namespace {

constexpr std::string_view kAllowedMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};

bool MethodAllowed(std::string_view method) {
  return std::find(std::begin(kAllowedMethods), std::end(kAllowedMethods), method) !=
         std::end(kAllowedMethods);
}

bool HeaderAllowed(std::string name) {
  boost::algorithm::to_lower(name);
  return name == "content-type" || name == "authorization" || name == "origin";
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

CorsPolicy::CorsPolicy(const Cors& cors, bool has_secret)
    : private_network_(cors.AllowPrivateNetwork) {
  bool any = cors.AllowOrigins.empty();
  for (std::string origin : cors.AllowOrigins) {
    boost::algorithm::to_lower(origin);
    if (origin == "*") {
      any = true;
    } else if (size_t star = origin.find('*'); star != std::string::npos) {
      patterns_.emplace_back(origin.substr(0, star), origin.substr(star + 1));
    } else {
      exact_.push_back(origin);
    }
  }
  all_ = any && has_secret;
}

bool CorsPolicy::OriginAllowed(std::string_view origin) const {
  if (all_) return true;
  std::string lower(origin);
  boost::algorithm::to_lower(lower);
  if (std::find(exact_.begin(), exact_.end(), lower) != exact_.end()) return true;
  for (const auto& [prefix, suffix] : patterns_) {
    if (lower.size() >= prefix.size() + suffix.size() && lower.starts_with(prefix) &&
        lower.ends_with(suffix))
      return true;
  }
  return false;
}

Task<bool> CorsPolicy::Apply(Request& r, ResponseWriter& w) const {
  const std::string origin = r.Header("Origin");
  auto& out = w.Header();
  const bool preflight = r.raw.method == "OPTIONS" && r.HasHeader("Access-Control-Request-Method");
  if (preflight) {
    out.emplace_back("Vary", "Origin");
    out.emplace_back("Vary", "Access-Control-Request-Method");
    out.emplace_back("Vary", "Access-Control-Request-Headers");
    if (private_network_) out.emplace_back("Vary", "Access-Control-Request-Private-Network");
    const std::string method = r.Header("Access-Control-Request-Method");
    bool allowed = !origin.empty() && OriginAllowed(origin) && MethodAllowed(method);
    std::string requested = r.Header("Access-Control-Request-Headers");
    std::string_view rest = requested;
    while (allowed && !rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string name = Trim(rest.substr(0, comma));
      if (!name.empty() && !HeaderAllowed(name)) allowed = false;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    if (allowed) {
      out.emplace_back("Access-Control-Allow-Origin", all_ ? "*" : origin);
      out.emplace_back("Access-Control-Allow-Methods", method);
      if (!requested.empty()) out.emplace_back("Access-Control-Allow-Headers", requested);
      out.emplace_back("Access-Control-Max-Age", "300");
      if (private_network_ && r.Header("Access-Control-Request-Private-Network") == "true")
        out.emplace_back("Access-Control-Allow-Private-Network", "true");
    }
    co_await w.WriteHeader(204);
    co_return true;
  }
  out.emplace_back("Vary", "Origin");
  if (!origin.empty() && OriginAllowed(origin) && MethodAllowed(r.raw.method))
    out.emplace_back("Access-Control-Allow-Origin", all_ ? "*" : origin);
  co_return false;
}

}  // namespace tarsel::hub::route
