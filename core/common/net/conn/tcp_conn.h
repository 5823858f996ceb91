#pragma once
// TcpConn: the Conn over a TCP socket, the innermost layer of most chains.
#include <boost/asio/ip/tcp.hpp>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/op_deadline.h"

namespace tarsel::common::net::conn {

class TcpConn final : public Conn {
 public:
  explicit TcpConn(boost::asio::ip::tcp::socket socket);

  boost::asio::ip::tcp::socket& socket() { return socket_; }

  Executor get_executor() override { return socket_.get_executor(); }
  Task<IoResult> Read(std::span<uint8_t> p) override;
  Task<IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override;
  Error CloseWrite() override;
  Addr LocalAddr() override { return local_; }
  Addr RemoteAddr() override { return remote_; }
  Error SetReadDeadline(Deadline t) override;
  Error SetWriteDeadline(Deadline t) override;

  // True while a deadline is set in either direction (the copy then keeps to Read/Write).
  bool HasDeadlines() const { return read_deadline_.Active() || write_deadline_.Active(); }

  // The error for a failed socket operation of this connection.
  Error MapError(const char* op, const boost::system::error_code& ec, const OpDeadline& dl) const;

 private:
  boost::asio::ip::tcp::socket socket_;
  OpDeadline read_deadline_;
  OpDeadline write_deadline_;
  Addr local_;
  Addr remote_;
  bool closed_ = false;
  // The first failure of the socket in each direction (an end of stream, a reset, a broken
  // pipe), given again to every later operation in that direction: the socket is not asked
  // again, since after an error it never reports readiness and a new operation would wait
  // for good. A passed deadline is no such failure.
  Error read_failed_;
  Error write_failed_;
};

// Connects to `endpoint` on the current coroutine's executor.
Task<Result<std::shared_ptr<TcpConn>>> DialTcp(boost::asio::ip::tcp::endpoint endpoint);

}  // namespace tarsel::common::net::conn
