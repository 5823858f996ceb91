#include "common/net/conn/tcp_conn.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace tarsel::common::net::conn {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

Addr EndpointAddr(const tcp::endpoint& ep) {
  return Addr::Tcp(ep.address(), ep.port());
}
}  // namespace

TcpConn::TcpConn(tcp::socket socket) : socket_(std::move(socket)) {
  boost::system::error_code ec;
  // A relay passes on what it has at once: a small last piece must not wait for the
  // acknowledgement of the one before (Nagle plus delayed acknowledgements stall it 40 ms).
  socket_.set_option(tcp::no_delay(true), ec);
  auto local = socket_.local_endpoint(ec);
  if (!ec) local_ = EndpointAddr(local);
  auto remote = socket_.remote_endpoint(ec);
  if (!ec) remote_ = EndpointAddr(remote);
}

Error TcpConn::MapError(const char* op, const boost::system::error_code& ec,
                        const OpDeadline& dl) const {
  if (!ec) return {};
  if (ec == asio::error::eof) return kEOF;
  return OpError(op, "tcp", local_.String(), remote_.String(), SocketOpCause(ec, closed_, dl));
}

Task<IoResult> TcpConn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return IoResult{};
  if (closed_) co_return IoResult{0, MapError("read", asio::error::bad_descriptor, read_deadline_)};
  if (read_failed_) co_return IoResult{0, read_failed_};
  if (read_deadline_.Passed()) {
    co_return IoResult{0, MapError("read", asio::error::operation_aborted, read_deadline_)};
  }
  boost::system::error_code ec;
  size_t n = 0;
  if (read_deadline_.Armed()) {
    std::tie(ec, n) = co_await socket_.async_read_some(
        asio::buffer(p.data(), p.size()),
        asio::bind_cancellation_slot(read_deadline_.Slot(), kTuple));
  } else {
    std::tie(ec, n) = co_await socket_.async_read_some(asio::buffer(p.data(), p.size()), kTuple);
  }
  Error err = MapError("read", ec, read_deadline_);
  if (ec && ec != asio::error::operation_aborted && !closed_) read_failed_ = err;
  co_return IoResult{n, err};
}

Task<IoResult> TcpConn::Write(std::span<const uint8_t> p) {
  if (closed_) {
    co_return IoResult{0, MapError("write", asio::error::bad_descriptor, write_deadline_)};
  }
  if (write_failed_) co_return IoResult{0, write_failed_};
  if (write_deadline_.Passed()) {
    co_return IoResult{0, MapError("write", asio::error::operation_aborted, write_deadline_)};
  }
  boost::system::error_code ec;
  size_t n = 0;
  if (write_deadline_.Armed()) {
    std::tie(ec, n) =
        co_await asio::async_write(socket_, asio::buffer(p.data(), p.size()),
                                   asio::bind_cancellation_slot(write_deadline_.Slot(), kTuple));
  } else {
    std::tie(ec, n) = co_await asio::async_write(socket_, asio::buffer(p.data(), p.size()), kTuple);
  }
  Error err = MapError("write", ec, write_deadline_);
  if (ec && ec != asio::error::operation_aborted && !closed_) write_failed_ = err;
  co_return IoResult{n, err};
}

Error TcpConn::Close() {
  if (closed_) return OpError("close", "tcp", local_.String(), remote_.String(), kClosed);
  closed_ = true;
  CloseSocket(socket_, read_deadline_, write_deadline_);
  return {};
}

Error TcpConn::CloseWrite() {
  if (closed_) return OpError("close", "tcp", local_.String(), remote_.String(), kClosed);
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return OpError("close", "tcp", local_.String(), remote_.String(), FromErrorCode(ec));
  return {};
}

Error TcpConn::SetReadDeadline(Deadline t) {
  if (closed_) return OpError("set", "tcp", local_.String(), remote_.String(), kClosed);
  read_deadline_.Set(socket_.get_executor(), t);
  return {};
}

Error TcpConn::SetWriteDeadline(Deadline t) {
  if (closed_) return OpError("set", "tcp", local_.String(), remote_.String(), kClosed);
  write_deadline_.Set(socket_.get_executor(), t);
  return {};
}

Task<Result<std::shared_ptr<TcpConn>>> DialTcp(tcp::endpoint endpoint) {
  tcp::socket socket(co_await asio::this_coro::executor);
  auto ec_tuple = co_await socket.async_connect(endpoint, kTuple);
  boost::system::error_code ec = std::get<0>(ec_tuple);
  if (ec) {
    co_return OpError("dial", "tcp", "", EndpointAddr(endpoint).String(), FromErrorCode(ec));
  }
  co_return std::make_shared<TcpConn>(std::move(socket));
}

}  // namespace tarsel::common::net::conn
