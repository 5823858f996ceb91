#pragma once
// Test fixture for the SOCKS4 and SOCKS5 server handshakes: a loopback client sends one
// request, half-closes, and collects everything the server writes until the server closes.
#include <array>
#include <cstdint>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"

namespace tarsel::transport::socks5::testing {

template <class Result>
struct HandshakeExchange {
  Result server;               // what the server handshake returned
  std::vector<uint8_t> reply;  // everything the server wrote
};

// `server_handshake(TcpConn&)` returns the Task of the handshake under test.
template <class ServerHandshakeFn>
auto ExchangeWithServer(const std::vector<uint8_t>& request, ServerHandshakeFn server_handshake) {
  namespace asio = boost::asio;
  using common::net::conn::Task;
  using Result =
      typename std::invoke_result_t<ServerHandshakeFn, common::net::conn::TcpConn&>::value_type;
  asio::io_context ioc;
  HandshakeExchange<Result> out;
  common::net::conn::RunTask(ioc, [&]() -> Task<void> {
    auto pair = co_await common::net::conn::TcpPair();
    auto client = pair.first;
    auto server = pair.second;
    // Executor and task as named locals: g++ 12 destroys a capturing lambda temporary twice
    // when a co_await sits in the same full-expression (the server end was released twice).
    auto ex = co_await asio::this_coro::executor;
    auto serve = [&, server]() -> Task<void> {
      out.server = co_await server_handshake(*server);
      server->Close();
    };
    asio::co_spawn(ex, std::move(serve), asio::detached);
    co_await client->Write(request);
    client->CloseWrite();
    std::array<uint8_t, 512> buf{};
    for (;;) {
      auto r = co_await client->Read(buf);
      out.reply.insert(out.reply.end(), buf.begin(), buf.begin() + r.n);
      if (r.err) break;
    }
  }());
  return out;
}

}  // namespace tarsel::transport::socks5::testing
