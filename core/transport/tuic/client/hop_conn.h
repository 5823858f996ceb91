#pragma once
// Connections that live on another executor than their user. A TUIC client's QUIC connection
// and its streams run on the client's strand, while the tunnel relays each proxied connection
// on an executor of its own: these wrappers belong to the user's executor and run every
// operation of the wrapped connection on its own executor, then resume on the user's.
#include <memory>
#include <optional>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "transport/tuic/v5/on_executor.h"

namespace tarsel::transport::tuic {

using v5::OnExecutor;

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
