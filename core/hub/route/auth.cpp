#include "hub/route/auth.h"

#include "hub/route/reply.h"

namespace tarsel::hub::route {

bool safeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Router::Guard authentication(std::string secret) {
  return [secret = std::move(secret)](Request& r, ResponseWriter& w) -> Task<bool> {
    bool pass = false;
    const std::string token = r.Query("token");
    if (r.Header("Upgrade") == "websocket" && !token.empty()) {
      pass = safeEqual(token, secret);
    } else {
      const std::string header = r.Header("Authorization");
      const size_t blank = header.find(' ');
      pass = blank != std::string::npos && header.substr(0, blank) == "Bearer" &&
             safeEqual(std::string_view(header).substr(blank + 1), secret);
    }
    if (!pass) co_await RenderError(w, 401, ErrUnauthorized);
    co_return pass;
  };
}

}  // namespace tarsel::hub::route
