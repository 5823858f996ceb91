#pragma once
// Test helpers: our mekya server on a loopback port (in clear text or behind TLS offering the
// given protocols) echoing every mKCP stream, dial functions to it, and a loop that runs a
// test coroutine and then stops, leaving the transports' timers behind.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "common/net/conn/errors.h"
#include "common/net/conn/tcp_conn.h"
#include "component/ca/keypair.h"
#include "component/ca/tls_config.h"
#include "component/httpserver/server.h"
#include "component/tls/client.h"
#include "component/tls/server_config.h"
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
  component::tls::ServerConfig config;
  auto pair = component::ca::NewTLSKeyPairLoader("", "");
  EXPECT_TRUE(pair) << pair.error().text();
  if (!pair) return nullptr;
  config.Certificate = *pair;
  config.NextProtos = std::move(protos);
  auto context = component::tls::ServerContext::New(std::move(config));
  EXPECT_TRUE(context) << context.error().text();
  return context ? *context : nullptr;
}

// Our mekya listener on a loopback port; every mKCP stream it accepts is echoed.
class EchoServer {
 public:
  EchoServer(asio::io_context& ioc, const Config& cfg, component::tls::ServerContextPtr tls,
             ServerLimits limits = {})
      : acceptor_(ioc), tls_(std::move(tls)) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    auto l = Listener::Listen(ioc.get_executor(), cfg, limits);
    EXPECT_TRUE(l) << l.error().text();
    listener_ = *l;
    handler_ = listener_->Handler();
    asio::co_spawn(ioc, AcceptTcp(), asio::detached);
    asio::co_spawn(ioc, AcceptStreams(listener_), asio::detached);
  }
  ~EchoServer() { Stop(); }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  int Accepted() const { return accepted_; }
  Listener& listener() { return *listener_; }
  void Stop() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    if (listener_) listener_->Close();
  }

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
  static Task<void> AcceptStreams(std::shared_ptr<Listener> l) {
    for (;;) {
      auto c = co_await l->Accept();
      if (!c) co_return;
      asio::co_spawn((*c)->get_executor(), Echo(*c), asio::detached);
    }
  }
  Task<void> AcceptTcp() {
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
  component::tls::ServerContextPtr tls_;
  std::shared_ptr<Listener> listener_;
  component::http2::Handler handler_;
  component::httpserver::ServerOptions options_;
  int accepted_ = 0;
};

// Dials `port` on loopback; with `tls` offers "h2" and "http/1.1" and tells what the server
// chose, the certificate unchecked (the servers of the tests use a throw-away one).
inline DialFunc TestDial(uint16_t port, bool tls) {
  return [port, tls](cancel::ContextPtr) -> Task<Result<DialedConn>> {
    auto c = co_await conn::DialTcp({asio::ip::address_v4::loopback(), port});
    if (!c.ok()) co_return c.error();
    if (!tls) co_return DialedConn{*c, "", false};
    auto settings = std::make_shared<component::ca::TLSConfig>();
    settings->ServerName = "mekya.test";
    settings->InsecureSkipVerify = true;
    settings->NextProtos = {"h2", "http/1.1"};
    component::ca::Option option;
    option.TLSConfig = settings;
    auto config = component::ca::GetTLSConfig(option);
    if (!config) co_return config.error();
    auto secured = component::tls::Client(*c, *config);
    if (!secured) co_return secured.error();
    if (Error err = co_await (*secured)->HandshakeContext(nullptr)) co_return err;
    co_return DialedConn{*secured, (*secured)->NegotiatedProtocol(), true};
  };
}

inline std::string Pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>(i * 13 + i / 1000);
  return s;
}

// Writes `data` while reading the echo; gives what came back.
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
  co_return back;
}

}  // namespace tarsel::transport::mekya::fixture
