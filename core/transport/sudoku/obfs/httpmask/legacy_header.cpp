#include "transport/sudoku/obfs/httpmask/legacy_header.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <random>

#include "transport/sudoku/obfs/sudoku/words.h"

namespace tarsel::transport::sudoku::obfs::httpmask {

namespace conn = common::net::conn;

namespace {

constexpr std::array<std::string_view, 10> kPaths = {
    "/api/v1/upload", "/data/sync",    "/uploads/raw", "/api/report", "/feed/update",
    "/v2/events",     "/v1/telemetry", "/session",     "/stream",     "/ws"};
constexpr std::array<std::string_view, 3> kContentTypes = {
    "application/octet-stream", "application/x-protobuf", "application/json"};
constexpr std::array<std::string_view, 8> kUserAgents = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/121.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.2 Safari/605.1.15",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2_1) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.2 Safari/605.1.15",
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/17.2 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 14; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/121.0.0.0 Mobile Safari/537.36"};
constexpr std::array<std::string_view, 4> kAccepts = {
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8",
    "application/json, text/plain, */*", "application/octet-stream", "*/*"};
constexpr std::array<std::string_view, 5> kLanguages = {
    "en-US,en;q=0.9", "en-GB,en;q=0.9", "zh-CN,zh;q=0.9,en-US;q=0.8,en;q=0.7",
    "ja-JP,ja;q=0.9,en-US;q=0.8,en;q=0.7", "de-DE,de;q=0.9,en-US;q=0.8,en;q=0.7"};
constexpr std::array<std::string_view, 3> kEncodings = {"gzip, deflate, br", "gzip, deflate",
                                                        "br, gzip, deflate"};

// The header only has to look plausible: a clock-seeded generator per header is enough.
using Rng = std::mt19937_64;

template <class Table>
std::string_view Pick(Rng& rng, const Table& t) {
  return t[std::uniform_int_distribution<size_t>(0, t.size() - 1)(rng)];
}

void AppendCommonHeaders(std::string& out, std::string_view host, Rng& rng) {
  out += "Host: ";
  out += host;
  out += "\r\nUser-Agent: ";
  out += Pick(rng, kUserAgents);
  out += "\r\nAccept: ";
  out += Pick(rng, kAccepts);
  out += "\r\nAccept-Language: ";
  out += Pick(rng, kLanguages);
  out += "\r\nAccept-Encoding: ";
  out += Pick(rng, kEncodings);
  out += "\r\nConnection: keep-alive\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n";
}

bool StartsWith(std::span<const uint8_t> b, std::string_view prefix) {
  return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}

}  // namespace

BrowserFields RandomBrowserFields() {
  Rng rng(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  return {Pick(rng, kUserAgents), Pick(rng, kAccepts), Pick(rng, kLanguages)};
}

std::string TrimPortForHost(std::string_view host) {
  if (host.empty()) return std::string(host);
  size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return std::string(host);
  std::string_view h = host.substr(0, colon);
  if (h.starts_with('[') && h.ends_with(']'))
    h = h.substr(1, h.size() - 2);
  else if (h.find(':') != std::string_view::npos)
    return std::string(host);
  if (h.empty()) return std::string(host);
  return std::string(h);
}

std::string NormalizePathRoot(std::string_view root) {
  std::string r = sudoku::TrimSpace(root);
  size_t first = r.find_first_not_of('/');
  if (first == std::string::npos) return "";
  r = r.substr(first, r.find_last_not_of('/') - first + 1);
  for (char c : r) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return "";
  }
  return "/" + r;
}

std::string JoinPathRoot(std::string_view root, std::string_view path) {
  std::string r = NormalizePathRoot(root);
  if (r.empty()) return std::string(path);
  if (path.empty()) return r;
  if (!path.starts_with('/')) r += '/';
  return r + std::string(path);
}

std::string RandomRequestHeader(std::string_view host, std::string_view path_root) {
  Rng rng(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::string path = JoinPathRoot(path_root, Pick(rng, kPaths));
  std::string_view content_type = Pick(rng, kContentTypes);
  std::string out;
  out.reserve(1024);
  // Referer and Origin name the host without its port; an IPv6 host keeps its brackets there,
  // as a browser's would.
  std::string bare_host = TrimPortForHost(host);
  if (bare_host.find(':') != std::string::npos) bare_host = "[" + bare_host + "]";
  if (std::uniform_int_distribution<int>(0, 9)(rng) >= 2) {
    uint64_t length = std::uniform_int_distribution<uint64_t>(4096, 10485760)(rng);
    out += "POST " + path + " HTTP/1.1\r\n";
    AppendCommonHeaders(out, host, rng);
    out += "Content-Type: ";
    out += content_type;
    out += "\r\nContent-Length: " + std::to_string(length);
    if (std::uniform_int_distribution<int>(0, 1)(rng) == 0)
      out += "\r\nX-Requested-With: XMLHttpRequest";
    if (std::uniform_int_distribution<int>(0, 2)(rng) == 0)
      out += "\r\nReferer: https://" + bare_host + "/";
    out += "\r\n\r\n";
  } else {
    uint8_t key[16];
    for (uint8_t& b : key)
      b = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
    char encoded[25];
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded), key, sizeof key);
    out += "GET " + path + " HTTP/1.1\r\n";
    AppendCommonHeaders(out, host, rng);
    out +=
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: ";
    out += encoded;
    out += "\r\nOrigin: https://" + bare_host + "\r\n\r\n";
  }
  return out;
}

conn::Task<Error> WriteRandomRequestHeaderWithPathRoot(conn::Conn& c, std::string_view host,
                                                       std::string_view path_root) {
  std::string header = RandomRequestHeader(host, path_root);
  auto r = co_await c.Write({reinterpret_cast<const uint8_t*>(header.data()), header.size()});
  co_return r.err;
}

bool IsMaskPath(std::string_view path) {
  return std::find(kPaths.begin(), kPaths.end(), path) != kPaths.end();
}

bool LooksLikeHTTPRequestStart(std::span<const uint8_t> b) {
  if (b.size() < 4) return false;
  for (std::string_view m : {"GET ", "POST", "HEAD", "PUT ", "OPTI", "PATC", "DELE"}) {
    if (StartsWith(b.first(4), m)) return true;
  }
  return false;
}

bool IsOwnRequestHeader(std::span<const uint8_t> header) {
  if (StartsWith(header, "POST ")) return true;
  if (!StartsWith(header, "GET ")) return false;
  std::string_view text(reinterpret_cast<const char*>(header.data()), header.size());
  return text.find("\r\nUpgrade: websocket\r\n") != std::string_view::npos;
}

conn::Task<ConsumedHeader> ConsumeHeader(common::net::BufferedConn& c) {
  ConsumedHeader out;
  bool first = true;
  for (;;) {
    std::vector<uint8_t> line;
    for (;;) {
      auto b = co_await c.ReadByte();
      if (!b) {
        out.err = b.error();
        co_return out;
      }
      line.push_back(*b);
      if (*b == '\n') break;
      if (line.size() >= c.Reader()->Size()) {
        out.err = common::net::kBufferFull;
        co_return out;
      }
    }
    out.bytes.insert(out.bytes.end(), line.begin(), line.end());
    if (first) {
      first = false;
      bool known = false;
      for (std::string_view m :
           {"POST ", "GET ", "HEAD ", "PUT ", "DELETE ", "OPTIONS ", "PATCH "}) {
        known = known || StartsWith(line, m);
      }
      if (!known) {
        out.err = Errorf("invalid method or garbage: %s",
                         sudoku::TrimSpace(std::string_view(
                             reinterpret_cast<const char*>(line.data()), line.size())));
        co_return out;
      }
      continue;
    }
    if ((line.size() == 2 && line[0] == '\r') || line.size() == 1) co_return out;
  }
}

}  // namespace tarsel::transport::sudoku::obfs::httpmask
