#pragma once
// A loopback server for HTTP transport tests: it accepts TCP, in clear text or behind TLS with
// a throw-away certificate, and serves each connection with one HTTP/1.1 and HTTP/2 handler.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <vector>

#include "common/net/conn/tcp_conn.h"
#include "component/ca/keypair.h"
#include "component/ca/tls_config.h"
#include "component/httpserver/server.h"
#include "component/tls/client.h"
#include "component/tls/server_config.h"

namespace nerovik::testing {

// Server TLS with a throw-away certificate; the handshake chooses among `protos`.
inline tarsel::component::tls::ServerContextPtr ThrowAwayServerTls(
    std::vector<std::string> protos) {
  tarsel::component::tls::ServerConfig config;
  auto pair = tarsel::component::ca::NewTLSKeyPairLoader("", "");
  EXPECT_TRUE(pair) << pair.error().text();
  if (!pair) return nullptr;
  config.Certificate = *pair;
  config.NextProtos = std::move(protos);
  auto context = tarsel::component::tls::ServerContext::New(std::move(config));
  EXPECT_TRUE(context) << context.error().text();
  return context ? *context : nullptr;
}

// The client side of that TLS over `c`: offers `protos`, the certificate unchecked.
inline tarsel::common::net::conn::Task<
    tarsel::Result<std::shared_ptr<tarsel::component::tls::Conn>>>
InsecureTlsClient(tarsel::common::net::conn::ConnPtr c, std::string server_name,
                  std::vector<std::string> protos) {
  auto settings = std::make_shared<tarsel::component::ca::TLSConfig>();
  settings->ServerName = std::move(server_name);
  settings->InsecureSkipVerify = true;
  settings->NextProtos = std::move(protos);
  tarsel::component::ca::Option option;
  option.TLSConfig = settings;
  auto config = tarsel::component::ca::GetTLSConfig(option);
  if (!config) co_return config.error();
  auto tls = tarsel::component::tls::Client(c, *config);
  if (!tls) co_return tls.error();
  if (tarsel::Error err = co_await (*tls)->HandshakeContext(nullptr)) co_return err;
  co_return *tls;
}

class HttpHandlerServer {
 public:
  // Listens at once; `handler` may be given later with `Serve`, before the first request.
  HttpHandlerServer(boost::asio::io_context& ioc,
                    tarsel::component::tls::ServerContextPtr tls = nullptr)
      : acceptor_(ioc), tls_(std::move(tls)) {
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
  }
  HttpHandlerServer(const HttpHandlerServer&) = delete;
  HttpHandlerServer& operator=(const HttpHandlerServer&) = delete;

  // Starts accepting; every connection is served by `handler`.
  void Serve(tarsel::component::http2::Handler handler) {
    handler_ = std::move(handler);
    boost::asio::co_spawn(acceptor_.get_executor(), Accept(), boost::asio::detached);
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  // TCP connections accepted so far.
  int Accepted() const { return accepted_.load(); }
  void Stop() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }

 private:
  using ConnPtr = tarsel::common::net::conn::ConnPtr;
  template <typename T>
  using Task = tarsel::common::net::conn::Task<T>;

  Task<void> Accept() {
    for (;;) {
      auto accepted =
          co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (std::get<0>(accepted)) co_return;
      ++accepted_;
      auto c =
          std::make_shared<tarsel::common::net::conn::TcpConn>(std::move(std::get<1>(accepted)));
      boost::asio::co_spawn(acceptor_.get_executor(), ServeConn(c), boost::asio::detached);
    }
  }
  Task<void> ServeConn(ConnPtr c) {
    if (tls_) {
      auto tls = tarsel::component::tls::Server(c, tls_);
      // The await stays out of || (g++ 12 miscompiles co_await inside && and ?:).
      bool failed = !tls.ok();
      if (!failed) failed = static_cast<bool>(co_await (*tls)->HandshakeContext(nullptr));
      if (failed) {
        c->Close();
        co_return;
      }
      c = *tls;
    }
    co_await tarsel::component::httpserver::ServeConn(c, handler_, options_);
  }

  boost::asio::ip::tcp::acceptor acceptor_;
  tarsel::component::tls::ServerContextPtr tls_;
  tarsel::component::http2::Handler handler_;
  tarsel::component::httpserver::ServerOptions options_;
  std::atomic<int> accepted_{0};
};

}  // namespace nerovik::testing
