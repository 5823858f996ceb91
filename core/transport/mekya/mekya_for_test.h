#pragma once
// Test helpers: our mekya server on a loopback port (in clear text or behind TLS offering the
// given protocols) echoing every mKCP stream, dial functions to it, and a loop that runs a
// test coroutine and then stops, leaving the transports' timers behind.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <exception>

#include "common/net/conn/errors.h"
#include "common/net/conn/tcp_conn.h"
#include "support/echo_through.h"
#include "support/http_handler_server.h"
#include "transport/mekya/client.h"
#include "transport/mekya/server.h"

namespace tarsel::transport::mekya::fixture {
namespace asio = boost::asio;
using conn::Task;

// Runs `task` and stops the loop when it ends.
inline void RunUntilDone(asio::io_context& ioc, Task<void> task) {
  std::exception_ptr failure;
  asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e) {
    failure = e;
    ioc.stop();
  });
  ioc.restart();
  ioc.run();
  if (failure) std::rethrow_exception(failure);
}

// A throw-away certificate; the server chooses among `protos`.
inline component::tls::ServerContextPtr TestTls(std::vector<std::string> protos) {
  return nerovik::testing::ThrowAwayServerTls(std::move(protos));
}

// Our mekya listener on a loopback port; every mKCP stream it accepts is echoed.
class EchoServer {
 public:
  EchoServer(asio::io_context& ioc, const Config& cfg, component::tls::ServerContextPtr tls,
             ServerLimits limits = {})
      : server_(ioc, std::move(tls)) {
    auto l = Listener::Listen(ioc.get_executor(), cfg, limits);
    EXPECT_TRUE(l) << l.error().text();
    if (!l) return;
    listener_ = *l;
    server_.Serve(listener_->Handler());
    asio::co_spawn(ioc, AcceptStreams(listener_), asio::detached);
  }
  ~EchoServer() { Stop(); }
  uint16_t Port() const { return server_.Port(); }
  int Accepted() const { return server_.Accepted(); }
  Listener& listener() { return *listener_; }
  void Stop() {
    server_.Stop();
    if (listener_) listener_->Close();
  }

 private:
  static Task<void> AcceptStreams(std::shared_ptr<Listener> l) {
    for (;;) {
      auto c = co_await l->Accept();
      if (!c) co_return;
      asio::co_spawn((*c)->get_executor(), nerovik::testing::Echo(*c), asio::detached);
    }
  }

  nerovik::testing::HttpHandlerServer server_;
  std::shared_ptr<Listener> listener_;
};

// Dials `port` on loopback; with `tls` offers "h2" and "http/1.1" and tells what the server
// chose, the certificate unchecked (the servers of the tests use a throw-away one).
inline DialFunc TestDial(uint16_t port, bool tls) {
  return [port, tls](cancel::ContextPtr) -> Task<Result<DialedConn>> {
    auto c = co_await conn::DialTcp({asio::ip::address_v4::loopback(), port});
    if (!c.ok()) co_return c.error();
    if (!tls) co_return DialedConn{*c, "", false};
    std::vector<std::string> offer = {"h2", "http/1.1"};
    auto secured = co_await nerovik::testing::InsecureTlsClient(*c, "mekya.test", offer);
    if (!secured) co_return secured.error();
    co_return DialedConn{*secured, (*secured)->NegotiatedProtocol(), true};
  };
}

using nerovik::testing::EchoThrough;
using nerovik::testing::Pattern;

}  // namespace tarsel::transport::mekya::fixture
