#pragma once
// Cross-origin requests (the Fetch standard's CORS protocol with Private Network Access).
// Preflights are answered here, before authentication. While no secret is set a bare "*" (or
// an empty list) admits no other origin: any web page could otherwise drive a controller on
// the loopback; only origins the user listed are admitted then.
#include <string>
#include <string_view>

#include "hub/route/config.h"
#include "hub/route/request.h"

namespace tarsel::hub::route {

class CorsPolicy {
 public:
  CorsPolicy(const Cors& cors, bool has_secret);

  bool OriginAllowed(std::string_view origin) const;
  // Answers a preflight and returns true; false for every other request, after adding the
  // headers an admitted origin gets.
  Task<bool> Apply(Request& r, ResponseWriter& w) const;

 private:
  std::vector<std::string> exact_;
  std::vector<std::pair<std::string, std::string>> patterns_;  // text before and after "*"
  bool all_ = false;
  bool private_network_ = false;
};

}  // namespace tarsel::hub::route
