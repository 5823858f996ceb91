#pragma once
// Test helpers: our XHTTP server echoing every tunnel on a loopback port, client transports to
// it, and a round trip of bytes through a tunnel.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/tcp_conn.h"
#include "support/echo_through.h"
#include "support/http_handler_server.h"
#include "transport/xhttp/client.h"
#include "transport/xhttp/server.h"

namespace tarsel::transport::xhttp::testing {
namespace asio = boost::asio;
namespace conn = common::net::conn;
using conn::Task;

// TLS for our server with a throw-away certificate, offering HTTP/2 and HTTP/1.1.
inline component::tls::ServerContextPtr ThrowAwayTls() {
  return nerovik::testing::ThrowAwayServerTls({"h2", "http/1.1"});
}

// Our server echoing every tunnel, in clear text or, given a context, behind TLS.
class XhttpEchoServer {
 public:
  XhttpEchoServer(asio::io_context& ioc, const Config& config, ServerLimits limits = {},
                  component::tls::ServerContextPtr tls = nullptr)
      : server_(ioc, std::move(tls)) {
    auto handler = NewServerHandler(config, nerovik::testing::Echo, {}, limits);
    EXPECT_TRUE(handler) << handler.error().text();
    if (handler) server_.Serve(*handler);
  }
  uint16_t Port() const { return server_.Port(); }
  void Stop() { server_.Stop(); }
  // Connections accepted so far.
  int Accepted() const { return server_.Accepted(); }

 private:
  nerovik::testing::HttpHandlerServer server_;
};

inline TransportMaker PlainMaker(uint16_t port, std::vector<std::string> alpn) {
  return [port, alpn] {
    return NewTransport(
        [port]() -> Task<Result<conn::ConnPtr>> {
          auto c = co_await conn::DialTcp({asio::ip::address_v4::loopback(), port});
          if (!c.ok()) co_return c.error();
          co_return conn::ConnPtr(*c);
        },
        [](conn::ConnPtr c, bool) -> Task<Result<conn::ConnPtr>> { co_return c; }, nullptr, alpn,
        0);
  };
}

// TLS to `port` offering `alpn` (or "h2" alone when HTTP/2 asks), certificate not checked:
// the fronts of the tests use a throw-away one.
inline TransportMaker TlsMaker(uint16_t port, std::vector<std::string> alpn) {
  return [port, alpn] {
    return NewTransport(
        [port]() -> Task<Result<conn::ConnPtr>> {
          auto c = co_await conn::DialTcp({asio::ip::address_v4::loopback(), port});
          if (!c.ok()) co_return c.error();
          co_return conn::ConnPtr(*c);
        },
        [alpn](conn::ConnPtr c, bool h2) -> Task<Result<conn::ConnPtr>> {
          std::vector<std::string> offer = alpn;
          if (h2) offer = {"h2"};
          auto tls = co_await nerovik::testing::InsecureTlsClient(c, "xhttp.test", offer);
          if (!tls) co_return tls.error();
          co_return conn::ConnPtr(*tls);
        },
        nullptr, alpn, 0);
  };
}

using nerovik::testing::EchoThrough;
using nerovik::testing::Pattern;

}  // namespace tarsel::transport::xhttp::testing
