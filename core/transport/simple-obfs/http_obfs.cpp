#include "transport/simple-obfs/http_obfs.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "transport/simple-obfs/http_head.h"

namespace tarsel::transport::simple_obfs {

namespace {

int PickUpTo(int most) {
  thread_local std::mt19937 random{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, most)(random);
}

bool IsHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~:[]%", c);
}

}  // namespace

Result<std::string> BuildHTTPRequestHead(const std::string& host, const std::string& port,
                                         size_t content_length) {
  if (host.empty() || host.size() > kMaxHost || !std::all_of(host.begin(), host.end(), IsHostChar))
    return Errorf("simple-obfs: invalid host %q", host);
  const std::string host_field = port == "80" ? host : host + ":" + port;
  std::string head = "GET / HTTP/1.1\r\nHost: " + host_field + "\r\nUser-Agent: curl/7." +
                     std::to_string(PickUpTo(53)) + "." + std::to_string(PickUpTo(1)) + "\r\n";
  if (content_length > 0) head += "Content-Length: " + std::to_string(content_length) + "\r\n";
  head += "Connection: Upgrade\r\nSec-Websocket-Key: " + RandomWebSocketKey() +
          "\r\nUpgrade: websocket\r\n\r\n";
  return head;
}

conn::Task<conn::IoResult> HTTPObfs::Write(std::span<const uint8_t> p) {
  if (!first_request_) co_return co_await inner_->Write(p);
  Result<std::string> head = BuildHTTPRequestHead(host_, port_, p.size());
  if (!head) co_return conn::IoResult{0, head.error()};
  std::string request = std::move(*head);
  request.append(reinterpret_cast<const char*>(p.data()), p.size());
  first_request_ = false;
  conn::IoResult w = co_await inner_->Write(
      std::span(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
  if (w.err) co_return conn::IoResult{0, w.err};
  co_return conn::IoResult{p.size(), {}};
}

conn::Task<conn::IoResult> HTTPObfs::Read(std::span<uint8_t> p) {
  if (!leftover_.Empty()) co_return conn::IoResult{leftover_.Take(p), {}};
  if (first_response_) {
    Result<GatheredHead> head = co_await GatherHead(*inner_, head_);
    if (!head) co_return conn::IoResult{0, head.error()};
    first_response_ = false;
    if (!head->rest.empty()) {
      leftover_.Set(std::move(head->rest));
      co_return co_await Read(p);
    }
  }
  co_return co_await inner_->Read(p);
}

conn::ConnPtr NewHTTPObfs(conn::ConnPtr c, std::string host, std::string port) {
  return std::make_shared<HTTPObfs>(std::move(c), std::move(host), std::move(port));
}

}  // namespace tarsel::transport::simple_obfs
