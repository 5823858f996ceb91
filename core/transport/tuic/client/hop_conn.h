#pragma once
// Connections that live on another executor than their user. A TUIC client's QUIC connection
// and its streams run on the client's strand, while the tunnel relays each proxied connection
// on an executor of its own: these wrappers belong to the user's executor and run every
// operation of the wrapped connection on its own executor, then resume on the user's.
#include <boost/asio/post.hpp>
#include <memory>
#include <optional>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "transport/tuic/v5/on_executor.h"

namespace tarsel::transport::tuic {

using v5::OnExecutor;

// What both wrappers do alike: they belong to the user's executor, and closing and the deadline
// setters are handed to the inner connection's executor; they report no error.
template <class Outer, class Inner>
class HopBase : public Outer {
 public:
  common::net::conn::Executor get_executor() override { return user_; }
  Error Close() override {
    if (closed_) return {};
    closed_ = true;
    Post([](Inner& c) { c.Close(); });
    return {};
  }
  Error SetReadDeadline(common::net::conn::Deadline t) override {
    Post([t](Inner& c) { c.SetReadDeadline(t); });
    return {};
  }
  Error SetWriteDeadline(common::net::conn::Deadline t) override {
    Post([t](Inner& c) { c.SetWriteDeadline(t); });
    return {};
  }

 protected:
  HopBase(std::shared_ptr<Inner> inner, common::net::conn::Executor user)
      : inner_(std::move(inner)), user_(std::move(user)) {}

  // Runs `call` with the inner connection on its executor, later.
  template <class Call>
  void Post(Call call) {
    boost::asio::post(inner_->get_executor(), [inner = inner_, call] { call(*inner); });
  }

  std::shared_ptr<Inner> inner_;

 private:
  common::net::conn::Executor user_;
  bool closed_ = false;
};

class HopConn final : public HopBase<common::net::conn::Conn, common::net::conn::Conn> {
 public:
  HopConn(common::net::conn::ConnPtr inner, common::net::conn::Executor user)
      : HopBase(std::move(inner), std::move(user)) {}
  ~HopConn() override;

  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;
  // Handed to the inner executor like Close.
  Error CloseWrite() override;
  common::net::conn::Addr LocalAddr() override { return local_; }
  common::net::conn::Addr RemoteAddr() override { return remote_; }

  // Addresses are read once, on the inner executor, by NewHopConn.
  void SetAddrs(common::net::conn::Addr local, common::net::conn::Addr remote) {
    local_ = std::move(local);
    remote_ = std::move(remote);
  }

 private:
  common::net::conn::Addr local_;
  common::net::conn::Addr remote_;
};

class HopPacketConn final
    : public HopBase<common::net::conn::PacketConn, common::net::conn::PacketConn> {
 public:
  HopPacketConn(common::net::conn::PacketConnPtr inner, common::net::conn::Executor user,
                common::net::conn::Addr local)
      : HopBase(std::move(inner), std::move(user)), local_(std::move(local)) {}
  ~HopPacketConn() override;

  common::net::conn::Task<common::net::conn::ReadFromResult> ReadFrom(
      std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> WriteTo(
      std::span<const uint8_t> p, const common::net::conn::Addr& addr) override;
  common::net::conn::Addr LocalAddr() override { return local_; }

 private:
  common::net::conn::Addr local_;
};

}  // namespace tarsel::transport::tuic
