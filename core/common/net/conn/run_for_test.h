#pragma once
// Helpers for tests of connection code: run a coroutine to its end on an io_context, make a
// connected pair of loopback TCP connections, and turn texts into bytes and back.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/net/conn/tcp_conn.h"

namespace tarsel::common::net::conn {

template <class T>
T RunTask(boost::asio::io_context& ioc, Task<T> task) {
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(
      ioc, [&]() -> Task<void> { out.emplace(co_await std::move(task)); },
      [&](std::exception_ptr e) { failure = e; });
  ioc.restart();
  ioc.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

inline void RunTask(boost::asio::io_context& ioc, Task<void> task) {
  std::exception_ptr failure;
  boost::asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e) { failure = e; });
  ioc.restart();
  ioc.run();
  if (failure) std::rethrow_exception(failure);
}

// Two ends of one loopback TCP connection: {client, server}.
inline Task<std::pair<std::shared_ptr<TcpConn>, std::shared_ptr<TcpConn>>> TcpPair() {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::acceptor acceptor(ex, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket client(ex);
  co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
  asio::ip::tcp::socket server = co_await acceptor.async_accept(asio::use_awaitable);
  co_return std::make_pair(std::make_shared<TcpConn>(std::move(client)),
                           std::make_shared<TcpConn>(std::move(server)));
}

inline std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline std::string Text(std::span<const uint8_t> p) {
  return std::string(p.begin(), p.end());
}

}  // namespace tarsel::common::net::conn
