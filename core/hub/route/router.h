#pragma once
// The route table of one endpoint: method and path pattern to handler. Patterns are split at
// "/"; a segment "{name}" takes one segment as a parameter, a last segment "*" takes the rest.
// Routes of the authenticated group pass the guard first. A path that matches no route gets
// 404, a matching path with another method 405.
#include <string>
#include <vector>

#include <optional>

#include "hub/route/cors.h"
#include "hub/route/request.h"

namespace tarsel::hub::route {

class Router {
 public:
  // A guard answers the request itself and returns false to stop it.
  using Guard = std::function<Task<bool>(Request&, ResponseWriter&)>;

  void SetGuard(Guard guard) { guard_ = std::move(guard); }
  // Runs before every route and before the guard.
  void SetCors(CorsPolicy cors) { cors_ = std::move(cors); }
  // Before everything else, even CORS: requests that a web page could have sent (a foreign
  // Host or Origin, see web_page_guard.h) get 403.
  void RefuseWebPages() { refuse_web_pages_ = true; }
  // Registered in the authenticated group when `guarded`.
  void Handle(std::string method, const std::string& pattern, Handler handler, bool guarded = true);

  Task<void> Serve(Request& r, ResponseWriter& w) const;

 private:
  struct Route {
    std::string method;  // empty: any
    std::vector<std::string> segments;
    Handler handler;
    bool guarded;
  };
  static std::vector<std::string> Split(std::string_view path);
  static bool Match(const Route& route, const std::vector<std::string>& segments,
                    std::map<std::string, std::string>& params);

  std::vector<Route> routes_;
  Guard guard_;
  std::optional<CorsPolicy> cors_;
  bool refuse_web_pages_ = false;
};

}  // namespace tarsel::hub::route
