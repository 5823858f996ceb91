// The debug routes (with log level debug) and the static files of the external UI.
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hub/route/reply.h"
#include "hub/route/routes.h"

namespace tarsel::hub::route {

namespace {

Task<void> freeMemory(Request&, ResponseWriter& w) {
  malloc_trim(0);
  co_await w.WriteHeader(200);
}

std::string ContentType(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".webmanifest", "application/manifest+json"}};
  auto it = kTypes.find(file.extension().string());
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

Task<void> NotFound(ResponseWriter& w) {
  co_await RenderPlain(w, 404, "404 page not found\n");
}

}  // namespace

void debugRouter(Router& r) {
  r.Handle("PUT", "/debug/gc", freeMemory);
}

void uiRoutes(Router& r, const std::string& ui_path) {
  r.Handle(
      "GET", "/ui",
      [](Request&, ResponseWriter& w) -> Task<void> {
        w.Header().emplace_back("Location", "/ui/");
        co_await w.WriteHeader(307);
      },
      false);
  r.Handle(
      "GET", "/ui/*",
      [root = std::filesystem::path(ui_path)](Request& req, ResponseWriter& w) -> Task<void> {
        Result<std::string> rel = PathUnescape(req.Param("*"));
        if (!rel.ok()) {
          co_await NotFound(w);
          co_return;
        }
        // Served only from inside the UI directory.
        std::error_code ec;
        const auto base = std::filesystem::weakly_canonical(root, ec);
        auto file = std::filesystem::weakly_canonical(root / *rel, ec);
        const auto [end, unused] = std::mismatch(base.begin(), base.end(), file.begin());
        if (ec || end != base.end()) {
          co_await NotFound(w);
          co_return;
        }
        if (std::filesystem::is_directory(file, ec)) file /= "index.html";
        std::ifstream in(file, std::ios::binary);
        if (!in) {
          co_await NotFound(w);
          co_return;
        }
        std::ostringstream content;
        content << in.rdbuf();
        const std::string bytes = content.str();
        w.Header().emplace_back("Content-Type", ContentType(file));
        if (Error err = co_await w.WriteHeader(200)) co_return;
        co_await w.Write({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
      },
      false);
}

}  // namespace tarsel::hub::route
