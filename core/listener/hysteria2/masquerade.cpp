#include "listener/hysteria2/masquerade.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "component/http/client.h"
#include "component/http/url.h"
#include "constant/path.h"

namespace tarsel::listener::hysteria2 {

namespace fs = std::filesystem;
namespace conn = common::net::conn;
using transport::hysteria2::HttpAnswer;
using transport::hysteria2::HttpRequest;

namespace {

// Files larger than this are not served from memory.
constexpr uintmax_t kMaxFileSize = 16u << 20;

std::string ContentTypeOf(const fs::path& p) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
  };
  auto it = kTypes.find(p.extension().string());
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

HttpAnswer NotFound() {
  return HttpAnswer{404, {{"content-type", "text/plain; charset=utf-8"}}, "404 page not found\n"};
}

Masquerade FileServer(std::string root) {
  return [root](HttpRequest req) -> conn::Task<HttpAnswer> {
    auto path = MasqueradeFilePath(root, req.path);
    if (!path) co_return NotFound();
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    if (!in && !in.eof()) co_return NotFound();
    co_return HttpAnswer{200, {{"content-type", ContentTypeOf(*path)}}, body.str()};
  };
}

// The request's path joined after the upstream's path, the two query strings merged.
std::string UpstreamTarget(const component::http::Url& base, const std::string& request) {
  auto split = [](const std::string& t) {
    const size_t q = t.find('?');
    return q == std::string::npos ? std::make_pair(t, std::string())
                                  : std::make_pair(t.substr(0, q), t.substr(q + 1));
  };
  auto [base_path, base_query] = split(base.target);
  auto [req_path, req_query] = split(request.empty() ? "/" : request);
  std::string path = base_path;
  if (!path.empty() && path.back() == '/' && !req_path.empty() && req_path.front() == '/')
    path.pop_back();
  if ((path.empty() || path.back() != '/') && (req_path.empty() || req_path.front() != '/'))
    path += '/';
  path += req_path;
  std::string query = base_query;
  if (!req_query.empty()) query += (query.empty() ? "" : "&") + req_query;
  return query.empty() ? path : path + "?" + query;
}

Masquerade ReverseProxy(component::http::Url upstream) {
  return [upstream](HttpRequest req) -> conn::Task<HttpAnswer> {
    const std::string url =
        upstream.scheme + "://" + upstream.HostField() + UpstreamTarget(upstream, req.path);
    component::http::Header header;
    for (const auto& [k, v] : req.headers) {
      // Hop-by-hop fields and framing stay with the HTTP/3 side.
      if (k == "connection" || k == "keep-alive" || k == "te" || k == "transfer-encoding" ||
          k == "upgrade" || k == "content-length" || k.rfind("proxy-", 0) == 0)
        continue;
      header[k].push_back(v);
    }
    // The upstream sees the client's own Host.
    if (!req.authority.empty()) header["Host"] = {req.authority};
    // The upstream's certificate is verified the standard way (no options loosen it).
    // Named: g++ 12 may destroy temporaries inside a co_await expression twice.
    std::string method = req.method.empty() ? std::string("GET") : req.method;
    auto request = component::http::HttpRequest(nullptr, url, std::move(method), std::move(header),
                                                std::string());
    auto r = co_await std::move(request);
    if (!r) co_return HttpAnswer{502, {}, ""};
    HttpAnswer a{r->Status, {}, std::move(r->Body)};
    for (const auto& [k, v] : r->Fields) {
      std::string name = k;
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      // Framing belongs to each hop.
      if (name == "content-length" || name == "transfer-encoding" || name == "connection" ||
          name == "keep-alive")
        continue;
      a.headers.emplace_back(name, v);
    }
    co_return a;
  };
}

}  // namespace

std::optional<std::string> MasqueradeFilePath(const std::string& root,
                                              const std::string& request_path) {
  std::string path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.empty() || path.front() != '/') path = "/" + path;
  // Any ".." segment is refused outright rather than cleaned away.
  std::stringstream segments(path);
  std::string segment;
  while (std::getline(segments, segment, '/'))
    if (segment == ".." || segment.find('\\') != std::string::npos) return std::nullopt;
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path target = canonical_root / fs::path(path).relative_path();
  if (fs::is_directory(target, ec)) target /= "index.html";
  // Symbolic links are followed, then the result must still lie beneath the root.
  const fs::path resolved = fs::canonical(target, ec);
  if (ec) return std::nullopt;
  const std::string r = resolved.string();
  const std::string base = canonical_root.string();
  if (r.size() <= base.size() || r.compare(0, base.size(), base) != 0 ||
      (base.back() != '/' && r[base.size()] != '/'))
    return std::nullopt;
  if (!fs::is_regular_file(resolved, ec) || fs::file_size(resolved, ec) > kMaxFileSize)
    return std::nullopt;
  return r;
}

Result<Masquerade> NewMasquerade(const std::string& url, std::shared_ptr<constant::Tunnel>) {
  const size_t colon = url.find(':');
  std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
  if (scheme.find_first_of("/?#") != std::string::npos) scheme.clear();
  std::string lower = scheme;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  if (lower == "file") {
    std::string root = url.substr(colon + 1);
    if (root.rfind("//", 0) == 0) {
      // file://host/path: only the path counts.
      const size_t slash = root.find('/', 2);
      root = slash == std::string::npos ? "" : root.substr(slash);
    }
    if (root.empty()) return Error::New("parse masquerade URL: empty file path");
    if (!constant::GetPath().IsSafePath(root)) return constant::GetPath().ErrNotSafePath(root);
    return FileServer(root);
  }
  if (lower == "http" || lower == "https") {
    auto parsed = component::http::ParseUrl(url);
    if (!parsed) return Error::New("parse masquerade URL: " + parsed.error().text());
    return ReverseProxy(*parsed);
  }
  // Schemes are case-insensitive and reported in their canonical lower case.
  return Error::New("unknown masquerade URL scheme: " + lower);
}

}  // namespace tarsel::listener::hysteria2
