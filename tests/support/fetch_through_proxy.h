#pragma once
// GET /file from nginx on the loopback through one of the engine's proxies, as the engine's own
// connections go: the interop tests of converted links and of providers read a file this way.
#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "constant/adapters.h"
#include "context/cancel/context.h"

namespace nerovik::testing {

// The body, or "error: ..." when the dial or the request fails.
inline tarsel::common::net::conn::Task<std::string> FetchThrough(
    std::shared_ptr<tarsel::constant::Proxy> proxy, uint16_t port) {
  namespace conn = tarsel::common::net::conn;
  auto metadata = std::make_shared<tarsel::constant::Metadata>();
  metadata->NetWork = tarsel::constant::TCP;
  metadata->DstIP = boost::asio::ip::address_v4::loopback();
  metadata->DstPort = port;
  auto c = co_await proxy->DialContext(tarsel::context::Context::Background(), metadata);
  if (!c) co_return "error: " + c.error().text();
  (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
  const std::string request = "GET /file HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  conn::IoResult w = co_await (*c)->Write(conn::Bytes(request));
  if (w.err) co_return "error: " + w.err.text();
  std::string response;
  std::vector<uint8_t> buf(32 * 1024);
  for (;;) {
    conn::IoResult r = co_await (*c)->Read(buf);
    response.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
    if (r.err) break;
  }
  (*c)->Close();
  const size_t body = response.find("\r\n\r\n");
  co_return body == std::string::npos ? "error: no response" : response.substr(body + 4);
}

}  // namespace nerovik::testing
