#pragma once
// What the tests of servers that take "smux" carriers share: how many carriers an entry holds,
// and many downloads through it at once.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "adapter/outbound/auto_close.h"
#include "adapter/outbound/sing_mux.h"
#include "common/net/conn/run_for_test.h"
#include "constant/adapters.h"
#include "context/cancel/context.h"

namespace tarsel::adapter::outbound::sing_mux_test {

namespace asio = boost::asio;
namespace conn = common::net::conn;

// How many carriers an entry built with "smux" holds open (0 for any other entry).
inline size_t Carriers(const std::shared_ptr<constant::ProxyAdapter>& entry) {
  auto named = std::dynamic_pointer_cast<constant::Proxy>(entry);
  auto closing =
      named ? std::dynamic_pointer_cast<autoCloseProxyAdapter>(named->Adapter()) : nullptr;
  auto mux = closing ? std::dynamic_pointer_cast<SingMux>(closing->Adapter()) : nullptr;
  return mux ? mux->Carriers() : 0;
}

// GET /file from nginx on `http_port` through `entry` into `body` (left empty when it failed).
inline conn::Task<void> FetchInto(std::shared_ptr<constant::ProxyAdapter> entry, uint16_t http_port,
                                  std::string* body) {
  auto tcp = std::make_shared<constant::Metadata>();
  tcp->NetWork = constant::TCP;
  tcp->DstIP = asio::ip::address_v4::loopback();
  tcp->DstPort = http_port;
  auto stream = co_await entry->DialContext(context::Context::Background(), tcp);
  if (!stream) co_return;
  (*stream)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
  const std::string request = "GET /file HTTP/1.0\r\nHost: x\r\n\r\n";
  co_await (*stream)->Write(conn::Bytes(request));
  std::string response;
  std::vector<uint8_t> buf(16384);
  for (;;) {
    auto r = co_await (*stream)->Read(buf);
    response += conn::Text(std::span(buf).first(r.n));
    if (r.err) break;
  }
  (*stream)->Close();
  const size_t at = response.find("\r\n\r\n");
  if (at != std::string::npos) *body = response.substr(at + 4);
}

struct AtOnce {
  std::vector<std::string> bodies;
  size_t carriers = 0;  // held by the entry once every download had ended
};

// `n` downloads at once on `ioc`, each a stream through `entry` as the tunnel would open them;
// then the entry is closed. `ioc` must outlive the entry: its carriers keep a strand on it.
inline AtOnce DownloadAtOnce(asio::io_context& ioc,
                             const std::shared_ptr<constant::ProxyAdapter>& entry,
                             uint16_t http_port, int n) {
  AtOnce result;
  result.bodies.resize(static_cast<size_t>(n));
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    auto done = std::make_shared<int>(0);
    for (std::string& body : result.bodies)
      asio::co_spawn(ioc, FetchInto(entry, http_port, &body),
                     [done](std::exception_ptr) { ++*done; });
    asio::steady_timer tick(ioc);
    while (*done < n) {
      tick.expires_after(std::chrono::milliseconds(10));
      co_await tick.async_wait(asio::use_awaitable);
    }
    result.carriers = Carriers(entry);
    entry->Close();
  }());
  return result;
}

}  // namespace tarsel::adapter::outbound::sing_mux_test
