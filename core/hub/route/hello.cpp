// GET / and GET /version.
#include "constant/version.h"
#include "hub/route/reply.h"
#include "hub/route/routes.h"

namespace tarsel::hub::route {

namespace {

// The request is unused, so headers and query do not change the answer.
Task<void> hello(Request&, ResponseWriter& w) {
  const nlohmann::json body = {{"hello", "tarsel"}};
  co_await RenderJSON(w, 200, body);
}

Task<void> version(Request&, ResponseWriter& w) {
  // The version is a constant of the program, so this route needs no engine state.
  const nlohmann::json body = {{"oskel", true}, {"version", constant::kVersion}};
  co_await RenderJSON(w, 200, body);
}

}  // namespace

void helloRoutes(Router& r) {
  r.Handle("GET", "/", hello);
  r.Handle("GET", "/version", version);
}

}  // namespace tarsel::hub::route
