#pragma once
// The connection that dials on its first write and sends that write's bytes with the
// connection request (TCP Fast Open). A peer that speaks first still gets connected: a read
// that finds no write after a short grace connects without data.
#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "component/dialer/system_dialer.h"

namespace tarsel::component::dialer {

class TfoConn final : public common::net::conn::Conn {
 public:
  // How long the dial may take from the moment the connection is made.
  static constexpr auto kDialTimeout = std::chrono::seconds(5);
  // How long a read waits for a first write before it connects without data.
  static constexpr auto kFirstWriteGrace = std::chrono::milliseconds(200);

  TfoConn(common::net::conn::Executor ex, std::string network,
          boost::asio::ip::tcp::endpoint target, SystemDialer dialer);

  common::net::conn::Executor get_executor() override { return ex_; }
  Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override;
  Error CloseWrite() override;
  common::net::conn::Addr LocalAddr() override;
  common::net::conn::Addr RemoteAddr() override;
  Error SetDeadline(common::net::conn::Deadline t) override;
  Error SetReadDeadline(common::net::conn::Deadline t) override;
  Error SetWriteDeadline(common::net::conn::Deadline t) override;

  common::net::conn::Conn* Upstream() override { return conn_.get(); }
  bool ReaderReplaceable() override { return conn_ != nullptr; }
  bool WriterReplaceable() override { return conn_ != nullptr; }
  std::optional<bool> NeedHandshake() override { return conn_ == nullptr; }

 private:
  // Connects, sending `first` in the opening segment where the kernel allows.
  Task<Error> Dial(std::span<const uint8_t> first);

  common::net::conn::Executor ex_;
  std::string network_;
  boost::asio::ip::tcp::endpoint target_;
  SystemDialer dialer_;
  std::chrono::steady_clock::time_point expires_;
  common::net::conn::ConnPtr conn_;
  bool closed_ = false;
  bool dialing_ = false;
  Error dial_err_;
  boost::asio::steady_timer dialed_;  // cancelled when a dial ends
};

}  // namespace tarsel::component::dialer
