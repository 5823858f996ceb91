#pragma once
// Listener: what accepts stream connections (a TCP acceptor, or a layer that hands out only
// connections that finished a handshake). Same executor rule as Conn.
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"

namespace tarsel::common::net::conn {

class Listener {
 public:
  virtual ~Listener() = default;
  virtual Executor get_executor() = 0;
  virtual Task<Result<ConnPtr>> Accept() = 0;
  virtual Error Close() = 0;
  virtual Addr LocalAddr() = 0;
};
using ListenerPtr = std::shared_ptr<Listener>;

class TcpListener final : public Listener {
 public:
  explicit TcpListener(boost::asio::ip::tcp::acceptor acceptor);
  boost::asio::ip::tcp::acceptor& acceptor() { return acceptor_; }
  Executor get_executor() override { return acceptor_.get_executor(); }
  Task<Result<ConnPtr>> Accept() override;
  Error Close() override;
  Addr LocalAddr() override { return local_; }

 private:
  boost::asio::ip::tcp::acceptor acceptor_;
  Addr local_;
  bool closed_ = false;
};

}  // namespace tarsel::common::net::conn
