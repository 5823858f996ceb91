#pragma once
// StreamConn: one TrustTunnel stream, the two bodies of a CONNECT exchange (HTTP/2 or HTTP/3),
// as a connection. The client makes it before the server answered: reads wait for the answer
// (Setup) while writes already travel behind the request head. A deadline closes the whole
// stream; there is no timeout error.
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>

#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"
#include "transport/trusttunnel/exchange_body.h"

namespace tarsel::transport::trusttunnel {

class StreamConn final : public common::net::conn::Conn,
                         public std::enable_shared_from_this<StreamConn> {
 public:
  // `answered` is false on the client until Setup.
  StreamConn(common::net::conn::Executor ex, ExchangeBodyPtr body, bool answered);
  ~StreamConn() override;

  // The answer: reads go to the body from now on, or fail with `err`. Only the first call
  // counts; after Close the stream stays closed.
  void Setup(Error err);
  // Runs once when the connection closes (the client gives its stream count back).
  void OnClose(std::function<void()> fn) { on_close_ = std::move(fn); }
  // Server: the request handler is done; later writes fail with the closed-connection error
  // instead of reaching a finished response.
  void RefuseWrites() { refuse_writes_ = true; }
  // Server: returns once the connection was closed.
  common::net::conn::Task<void> Closed();

  void SetAddrs(common::net::conn::Addr local, common::net::conn::Addr remote) {
    local_ = std::move(local);
    remote_ = std::move(remote);
  }

  common::net::conn::Executor get_executor() override { return ex_; }
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override;
  Error CloseWrite() override;
  common::net::conn::Addr LocalAddr() override { return local_; }
  common::net::conn::Addr RemoteAddr() override { return remote_; }
  Error SetDeadline(common::net::conn::Deadline t) override;
  Error SetReadDeadline(common::net::conn::Deadline t) override { return SetDeadline(t); }
  Error SetWriteDeadline(common::net::conn::Deadline t) override { return SetDeadline(t); }

 private:
  common::net::conn::Executor ex_;
  ExchangeBodyPtr stream_;
  bool answered_;
  Error answer_err_;
  common::net::conn::Waiters answer_;
  bool closed_ = false;
  common::net::conn::Waiters closing_;
  bool refuse_writes_ = false;
  std::function<void()> on_close_;
  boost::asio::steady_timer deadline_;
  common::net::conn::Addr local_;
  common::net::conn::Addr remote_;
};

}  // namespace tarsel::transport::trusttunnel
