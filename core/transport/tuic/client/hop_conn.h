#pragma once
// Connections that live on another executor than their user. A TUIC client's QUIC connection
// and its streams run on the client's strand, while the tunnel relays each proxied connection
// on an executor of its own: these wrappers belong to the user's executor and run every
// operation of the wrapped connection on its own executor, then resume on the user's.
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::transport::tuic {

namespace hop_detail {
template <class T>
common::net::conn::Task<std::optional<T>> AsOptional(common::net::conn::Task<T> task) {
  co_return co_await std::move(task);
}
}  // namespace hop_detail

// Runs `task` on `ex` and resumes on the caller's executor with its value.
template <class T>
common::net::conn::Task<T> OnExecutor(common::net::conn::Executor ex,
                                      common::net::conn::Task<T> task) {
  std::optional<T> out = co_await boost::asio::co_spawn(ex, hop_detail::AsOptional(std::move(task)),
                                                        boost::asio::use_awaitable);
  co_return std::move(*out);
}

class HopConn final : public common::net::conn::Conn {
 public:
  HopConn(common::net::conn::ConnPtr inner, common::net::conn::Executor user)
      : inner_(std::move(inner)), user_(std::move(user)) {}
  ~HopConn() override;

  common::net::conn::Executor get_executor() override { return user_; }
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;
  // Closing and the deadline setters are handed to the inner executor; they report no error.
  Error Close() override;
  Error CloseWrite() override;
  common::net::conn::Addr LocalAddr() override { return local_; }
  common::net::conn::Addr RemoteAddr() override { return remote_; }
  Error SetReadDeadline(common::net::conn::Deadline t) override;
  Error SetWriteDeadline(common::net::conn::Deadline t) override;

  // Addresses are read once, on the inner executor, by NewHopConn.
  void SetAddrs(common::net::conn::Addr local, common::net::conn::Addr remote) {
    local_ = std::move(local);
    remote_ = std::move(remote);
  }

 private:
  common::net::conn::ConnPtr inner_;
  common::net::conn::Executor user_;
  common::net::conn::Addr local_;
  common::net::conn::Addr remote_;
  bool closed_ = false;
};

class HopPacketConn final : public common::net::conn::PacketConn {
 public:
  HopPacketConn(common::net::conn::PacketConnPtr inner, common::net::conn::Executor user,
                common::net::conn::Addr local)
      : inner_(std::move(inner)), user_(std::move(user)), local_(std::move(local)) {}
  ~HopPacketConn() override;

  common::net::conn::Executor get_executor() override { return user_; }
  common::net::conn::Task<common::net::conn::ReadFromResult> ReadFrom(
      std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> WriteTo(
      std::span<const uint8_t> p, const common::net::conn::Addr& addr) override;
  Error Close() override;
  common::net::conn::Addr LocalAddr() override { return local_; }
  Error SetReadDeadline(common::net::conn::Deadline t) override;
  Error SetWriteDeadline(common::net::conn::Deadline t) override;

 private:
  common::net::conn::PacketConnPtr inner_;
  common::net::conn::Executor user_;
  common::net::conn::Addr local_;
  bool closed_ = false;
};

}  // namespace tarsel::transport::tuic
