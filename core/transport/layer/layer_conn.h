#pragma once
// Connections that sit on another one and pass it closing, the local address and the
// deadlines. A protocol layer derives from one of them and adds only its reads and writes:
//   LayerConn             a stream over a stream (the remote address is also the inner one's)
//   LayerPacketConn       datagrams over datagrams
//   PacketConnOverStream  datagrams framed inside one stream
// The first two name the inner connection as their upstream; the last names none, its stream
// not being a packet connection.
#include <memory>
#include <type_traits>
#include <utility>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::transport::layer {

namespace conn = common::net::conn;

template <class Outer, class Inner>
class Forwarding : public Outer {
 public:
  explicit Forwarding(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

  conn::Executor get_executor() override { return inner_->get_executor(); }
  Error Close() override { return inner_->Close(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  Error SetDeadline(conn::Deadline t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }
  Outer* Upstream() override {
    if constexpr (std::is_same_v<Outer, Inner>) {
      return inner_.get();
    } else {
      return nullptr;
    }
  }

 protected:
  std::shared_ptr<Inner> inner_;
};

class LayerConn : public Forwarding<conn::Conn, conn::Conn> {
 public:
  using Forwarding::Forwarding;
  conn::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
};

class LayerPacketConn : public Forwarding<conn::PacketConn, conn::PacketConn> {
 public:
  using Forwarding::Forwarding;
};

class PacketConnOverStream : public Forwarding<conn::PacketConn, conn::Conn> {
 public:
  using Forwarding::Forwarding;
};

}  // namespace tarsel::transport::layer
