#pragma once
// A ShadowTLS server on a free loopback port for tests: each accepted stream goes through
// Server(), and a recognised client's stream is handed to `serve` (by default relayed to a TCP
// port on loopback). Every error Server() or `serve` reports is kept for the test to read.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/net/conn/tcp_conn.h"
#include "common/net/relay.h"
#include "transport/shadowtls/server.h"

namespace tarsel::transport::shadowtls::testing {

namespace asio = boost::asio;

// Dials "host:port" (an IP literal host) on loopback TCP.
inline DialFunc LoopbackDial() {
  return [](context::cancel::ContextPtr, const std::string&,
            const std::string& address) -> conn::Task<Result<conn::ConnPtr>> {
    const size_t colon = address.rfind(':');
    std::string host = address.substr(0, colon);
    if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(host, ec);
    if (ec) co_return Errorf("no such test host: %s", host);
    const auto port = static_cast<uint16_t>(std::stoi(address.substr(colon + 1)));
    Result<std::shared_ptr<conn::TcpConn>> c = co_await conn::DialTcp({ip, port});
    if (!c) co_return c.error();
    co_return conn::ConnPtr(*c);
  };
}

class TestServer {
 public:
  using Serve = std::function<conn::Task<void>(conn::ConnPtr stream, TestServer& self)>;

  // Relays recognised streams to 127.0.0.1:`target_port`.
  static Serve RelayTo(uint16_t target_port) {
    return [target_port](conn::ConnPtr stream, TestServer&) -> conn::Task<void> {
      Result<std::shared_ptr<conn::TcpConn>> target =
          co_await conn::DialTcp({asio::ip::address_v4::loopback(), target_port});
      if (!target) {
        (void)stream->Close();
        co_return;
      }
      co_await common::net::Relay(stream, *target);
    };
  }

  TestServer(asio::io_context& ioc, ServerConfig config, Serve serve)
      : config_(std::move(config)),
        serve_(std::move(serve)),
        acceptor_(ioc, {asio::ip::address_v4::loopback(), 0}) {
    asio::co_spawn(ioc, Accept(), asio::detached);
  }

  uint16_t Port() const { return port_; }
  void Stop() {
    asio::post(acceptor_.get_executor(), [this] { acceptor_.close(); });
  }
  void Record(const std::string& error) {
    std::lock_guard lock(mu_);
    errors_.push_back(error);
  }
  std::vector<std::string> Errors() {
    std::lock_guard lock(mu_);
    return errors_;
  }

 private:
  conn::Task<void> Accept() {
    for (;;) {
      boost::system::error_code ec;
      asio::ip::tcp::socket s =
          co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(acceptor_.get_executor(),
                     Handle(std::make_shared<conn::TcpConn>(std::move(s))), asio::detached);
    }
  }
  conn::Task<void> Handle(conn::ConnPtr c) {
    Result<conn::ConnPtr> stream =
        co_await Server(context::cancel::Context::Background(), c, &config_);
    if (!stream) {
      Record(stream.error().text());
      (void)c->Close();
      co_return;
    }
    co_await serve_(*stream, *this);
  }

  ServerConfig config_;
  Serve serve_;
  asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = acceptor_.local_endpoint().port();
  std::mutex mu_;
  std::vector<std::string> errors_;
};

}  // namespace tarsel::transport::shadowtls::testing
