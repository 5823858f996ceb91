/*
 * Accepts TCP sockets and hands each out as a TcpConn. Close marks the listener closed before it
 * closes the acceptor, so an Accept it interrupts reports kClosed rather than the system's abort
 * error.
 */
#include "common/net/conn/listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/tcp_conn.h"

namespace tarsel::common::net::conn {
namespace asio = boost::asio;

TcpListener::TcpListener(asio::ip::tcp::acceptor acceptor) : acceptor_(std::move(acceptor)) {
  boost::system::error_code ec;
  auto ep = acceptor_.local_endpoint(ec);
  // Kept from the start because a closed acceptor can no longer tell its endpoint, yet errors
  // still name it.
  if (!ec) local_ = Addr::Tcp(ep.address(), ep.port());
}

Task<Result<ConnPtr>> TcpListener::Accept() {
  auto ec_socket = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
  auto ec = std::get<0>(std::move(ec_socket));
  auto socket = std::get<1>(std::move(ec_socket));
  if (ec) {
    co_return OpError("accept", "tcp", "", local_.String(), closed_ ? kClosed : FromErrorCode(ec));
  }
  co_return ConnPtr(std::make_shared<TcpConn>(std::move(socket)));
}

Error TcpListener::Close() {
  if (closed_) return OpError("close", "tcp", "", local_.String(), kClosed);
  closed_ = true;
  boost::system::error_code ec;
  acceptor_.close(ec);
  return {};
}

}  // namespace tarsel::common::net::conn
