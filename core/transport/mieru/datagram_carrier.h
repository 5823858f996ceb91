#pragma once
// A UDP socket turned towards one server as the carrier of a UDP underlay: a read gives one
// whole datagram from the server (datagrams from anywhere else are dropped), a write sends one.
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::transport::mieru {

class DatagramCarrier final : public common::net::conn::Conn {
 public:
  DatagramCarrier(common::net::conn::PacketConnPtr socket, common::net::conn::Addr server);

  common::net::conn::Executor get_executor() override { return socket_->get_executor(); }
  // A datagram larger than `p` is cut (an underlay reads into a buffer that holds any).
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override { return socket_->Close(); }
  common::net::conn::Addr LocalAddr() override { return socket_->LocalAddr(); }
  common::net::conn::Addr RemoteAddr() override { return server_; }
  Error SetReadDeadline(common::net::conn::Deadline t) override {
    return socket_->SetReadDeadline(t);
  }
  Error SetWriteDeadline(common::net::conn::Deadline t) override {
    return socket_->SetWriteDeadline(t);
  }

 private:
  common::net::conn::PacketConnPtr socket_;
  common::net::conn::Addr server_;
};

}  // namespace tarsel::transport::mieru
