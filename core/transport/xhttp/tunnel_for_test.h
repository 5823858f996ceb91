#pragma once
// Test helpers: our XHTTP server echoing every tunnel on a loopback port, client transports to
// it, and a round trip of bytes through a tunnel.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/tcp_conn.h"
#include "component/ca/keypair.h"
#include "component/ca/tls_config.h"
#include "component/httpserver/server.h"
#include "component/tls/client.h"
#include "component/tls/server_config.h"
#include "transport/xhttp/client.h"
#include "transport/xhttp/server.h"

namespace tarsel::transport::xhttp::testing {
namespace asio = boost::asio;
namespace conn = common::net::conn;
using conn::Task;

// TLS for our server with a throw-away certificate, offering HTTP/2 and HTTP/1.1.
inline component::tls::ServerContextPtr ThrowAwayTls() {
  component::tls::ServerConfig config;
  auto pair = component::ca::NewTLSKeyPairLoader("", "");
  EXPECT_TRUE(pair) << pair.error().text();
  if (!pair) return nullptr;
  config.Certificate = *pair;
  config.NextProtos = {"h2", "http/1.1"};
  auto context = component::tls::ServerContext::New(std::move(config));
  EXPECT_TRUE(context) << context.error().text();
  return context ? *context : nullptr;
}

// Our server echoing every tunnel, in clear text or, given a context, behind TLS.
class XhttpEchoServer {
 public:
  XhttpEchoServer(asio::io_context& ioc, const Config& config, ServerLimits limits = {},
                  component::tls::ServerContextPtr tls = nullptr)
      : acceptor_(ioc), tls_(std::move(tls)) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    auto handler = NewServerHandler(
        config, [](conn::ConnPtr c) { return Echo(c); }, {}, limits);
    EXPECT_TRUE(handler) << handler.error().text();
    handler_ = *handler;
    asio::co_spawn(ioc, Accept(), asio::detached);
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  void Stop() { acceptor_.close(); }
  // Connections accepted so far.
  int Accepted() const { return accepted_.load(); }

 private:
  static Task<void> Echo(conn::ConnPtr c) {
    std::vector<uint8_t> chunk(32768);
    for (;;) {
      auto r = co_await c->Read(chunk);
      if (r.n > 0) {
        auto w = co_await c->Write({chunk.data(), r.n});
        if (w.err) break;
      }
      if (r.err) break;
    }
    c->Close();
  }
  Task<void> Accept() {
    for (;;) {
      auto accepted = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (std::get<0>(accepted)) co_return;
      ++accepted_;
      auto c = std::make_shared<conn::TcpConn>(std::move(std::get<1>(accepted)));
      asio::co_spawn(acceptor_.get_executor(), Serve(c), asio::detached);
    }
  }
  Task<void> Serve(conn::ConnPtr c) {
    if (tls_) {
      auto tls = component::tls::Server(c, tls_);
      // The await stays out of || (g++ 12 miscompiles co_await inside && and ?:).
      bool failed = !tls.ok();
      if (!failed) failed = static_cast<bool>(co_await (*tls)->HandshakeContext(nullptr));
      if (failed) {
        c->Close();
        co_return;
      }
      c = *tls;
    }
    co_await component::httpserver::ServeConn(c, handler_, options_);
  }

  asio::ip::tcp::acceptor acceptor_;
  component::httpserver::ServerOptions options_;
  component::tls::ServerContextPtr tls_;
  component::http2::Handler handler_;
  std::atomic<int> accepted_{0};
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
          auto settings = std::make_shared<component::ca::TLSConfig>();
          settings->ServerName = "xhttp.test";
          settings->InsecureSkipVerify = true;
          settings->NextProtos = h2 ? std::vector<std::string>{"h2"} : alpn;
          component::ca::Option option;
          option.TLSConfig = settings;
          auto config = component::ca::GetTLSConfig(option);
          if (!config) co_return config.error();
          auto tls = component::tls::Client(c, *config);
          if (!tls) co_return tls.error();
          if (Error err = co_await (*tls)->HandshakeContext(nullptr)) co_return err;
          co_return conn::ConnPtr(*tls);
        },
        nullptr, alpn, 0);
  };
}

inline std::string Pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>(i * 13 + i / 1000);
  return s;
}

// Writes `data` in 20000-byte writes while reading the echo; gives what came back.
inline Task<std::string> EchoThrough(conn::ConnPtr c, std::string text) {
  auto ex = co_await asio::this_coro::executor;
  auto data = std::make_shared<const std::string>(std::move(text));
  asio::co_spawn(
      ex,
      [](conn::ConnPtr c, std::shared_ptr<const std::string> d) -> Task<void> {
        for (size_t at = 0; at < d->size(); at += 20000) {
          size_t n = std::min<size_t>(20000, d->size() - at);
          auto w = co_await c->Write({reinterpret_cast<const uint8_t*>(d->data()) + at, n});
          if (w.err) {
            ADD_FAILURE() << "write: " << w.err.text();
            co_return;
          }
        }
      }(c, data),
      asio::detached);
  std::string back;
  std::vector<uint8_t> chunk(65536);
  while (back.size() < data->size()) {
    auto r = co_await c->Read(chunk);
    back.append(chunk.begin(), chunk.begin() + static_cast<long>(r.n));
    if (r.err) {
      ADD_FAILURE() << "read: " << r.err.text();
      break;
    }
  }
  c->Close();
  co_return back;
}

}  // namespace tarsel::transport::xhttp::testing
