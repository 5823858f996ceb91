#include "transport/simple-obfs/http_obfs_server.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <random>

#include <boost/algorithm/string/predicate.hpp>

#include "transport/simple-obfs/http_head.h"

namespace tarsel::transport::simple_obfs {

namespace {

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Drawn once per process: the answer names one web server version for every connection.
std::pair<int, int> ServerVersion() {
  static const std::pair<int, int> version = [] {
    std::mt19937 random{std::random_device{}()};
    return std::pair{std::uniform_int_distribution<int>(0, 10)(random),
                     std::uniform_int_distribution<int>(0, 11)(random)};
  }();
  return version;
}

}  // namespace

Result<ObfsRequest> ParseObfsRequest(std::string_view head) {
  const Error malformed = Error::New("simple-obfs: malformed http request");
  size_t eol = head.find("\r\n");
  if (eol == std::string_view::npos) return malformed;
  const std::string_view line = head.substr(0, eol);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp1 == 0 || sp2 == sp1 ||
      !line.substr(sp2 + 1).starts_with("HTTP/1."))
    return malformed;
  ObfsRequest out;
  bool get = line.substr(0, sp1) == "GET";
  bool connection_seen = false, upgrade = false, length_seen = false;
  size_t at = eol + 2;
  while (at < head.size()) {
    eol = head.find("\r\n", at);
    if (eol == std::string_view::npos) return malformed;
    const std::string_view field = head.substr(at, eol - at);
    at = eol + 2;
    if (field.empty()) break;
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return malformed;
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = TrimSpaces(field.substr(colon + 1));
    if (boost::algorithm::iequals(name, "Connection") && !connection_seen) {
      connection_seen = true;
      upgrade = value == "Upgrade";
    } else if (boost::algorithm::iequals(name, "Content-Length")) {
      uint64_t n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc{} || end != value.data() + value.size() || value.empty() ||
          (length_seen && n != out.content_length))
        return Errorf("simple-obfs: bad content length %q", std::string(value));
      length_seen = true;
      out.content_length = n;
    }
  }
  out.upgrade = get && upgrade;
  return out;
}

std::string BuildSwitchingResponseHead() {
  const auto [minor, patch] = ServerVersion();
  char date[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S %Z", &local);
  return "HTTP/1.1 101 Switching Protocols\r\nServer: nginx/1." + std::to_string(minor) + "." +
         std::to_string(patch) + "\r\nDate: " + date +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         RandomWebSocketKey() + "\r\n\r\n";
}

conn::Task<conn::IoResult> HTTPObfsServer::Read(std::span<uint8_t> p) {
  if (first_request_) {
    Result<GatheredHead> head = co_await GatherHead(*inner_, head_);
    if (!head) co_return conn::IoResult{0, head.error()};
    Result<ObfsRequest> request = ParseObfsRequest(head->head);
    if (!request) co_return conn::IoResult{0, request.error()};
    if (!request->upgrade) co_return conn::IoResult{0, conn::kEOF};
    first_request_ = false;
    const size_t rest = head->rest.size();
    leftover_.Set(std::move(head->rest));
    body_left_ = request->content_length > rest ? request->content_length - rest : 0;
  }
  if (!leftover_.Empty()) co_return conn::IoResult{leftover_.Take(p), {}};
  if (body_left_ > 0) {
    conn::IoResult r = co_await inner_->Read(p.first(std::min<uint64_t>(p.size(), body_left_)));
    body_left_ -= r.n;
    co_return r;
  }
  co_return co_await inner_->Read(p);
}

conn::Task<conn::IoResult> HTTPObfsServer::Write(std::span<const uint8_t> p) {
  if (first_response_) {
    const std::string head = BuildSwitchingResponseHead();
    conn::IoResult w = co_await inner_->Write(
        std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size()));
    if (w.err) co_return conn::IoResult{0, w.err};
    first_response_ = false;
  }
  co_return co_await inner_->Write(p);
}

conn::ConnPtr NewHTTPObfsServer(conn::ConnPtr c) {
  return std::make_shared<HTTPObfsServer>(std::move(c));
}

}  // namespace tarsel::transport::simple_obfs
