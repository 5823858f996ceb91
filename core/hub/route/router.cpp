#include "hub/route/router.h"

#include "hub/route/reply.h"
#include "hub/route/web_page_guard.h"

namespace tarsel::hub::route {

std::vector<std::string> Router::Split(std::string_view path) {
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    const size_t slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

void Router::Handle(std::string method, const std::string& pattern, Handler handler, bool guarded) {
  routes_.push_back(Route{std::move(method), Split(pattern), std::move(handler), guarded});
}

bool Router::Match(const Route& route, const std::vector<std::string>& segments,
                   std::map<std::string, std::string>& params) {
  params.clear();
  const auto& pattern = route.segments;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const std::string& want = pattern[i];
    if (want == "*" && i + 1 == pattern.size()) {
      if (segments.size() < i + 1) return false;
      std::string rest;
      for (size_t j = i; j < segments.size(); ++j)
        rest += (j == i ? "" : "/") + segments[j];
      params["*"] = rest;
      return true;
    }
    if (i >= segments.size()) return false;
    if (want.size() > 2 && want.front() == '{' && want.back() == '}') {
      if (segments[i].empty()) return false;
      params[want.substr(1, want.size() - 2)] = segments[i];
    } else if (want != segments[i]) {
      return false;
    }
  }
  return pattern.size() == segments.size();
}

Task<void> Router::Serve(Request& r, ResponseWriter& w) const {
  if (refuse_web_pages_) {
    static const CorsPolicy kNoOrigins(Cors{}, false);
    if (!FromThisMachine(r, cors_ ? *cors_ : kNoOrigins)) {
      co_await RenderError(w, 403, ErrForbidden);
      co_return;
    }
  }
  // The await stays out of && (g++ 12 miscompiles co_await inside && and ?:).
  if (cors_) {
    if (co_await cors_->Apply(r, w)) co_return;
  }
  const std::vector<std::string> segments = Split(r.path);
  bool path_matched = false;
  std::map<std::string, std::string> params;
  // The first route registered that matches: static segments are registered before parameters.
  const Route* found = nullptr;
  for (const Route& route : routes_) {
    if (!Match(route, segments, params)) continue;
    path_matched = true;
    if (!route.method.empty() && route.method != r.raw.method) continue;
    found = &route;
    break;
  }
  if (found == nullptr) {
    if (path_matched) {
      co_await RenderPlain(w, 405, "");
    } else {
      co_await RenderPlain(w, 404, "404 page not found\n");
    }
    co_return;
  }
  Match(*found, segments, r.params);
  if (found->guarded && guard_ && !co_await guard_(r, w)) co_return;
  co_await found->handler(r, w);
}

}  // namespace tarsel::hub::route
