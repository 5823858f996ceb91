#pragma once
// Connections that sit on another one and pass it closing, the local address and the
// deadlines. A protocol layer derives from one of them and adds only its reads and writes:
//   LayerConn             a stream over a stream (the remote address is also the inner one's)
//   LayerPacketConn       datagrams over datagrams
//   PacketConnOverStream  datagrams framed inside one stream
// The first two name the inner connection as their upstream; the last names none, its stream
// not being a packet connection.
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::common::net::conn {

template <class Outer, class Inner>
class Forwarding : public Outer {
 public:
  explicit Forwarding(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

  Executor get_executor() override { return inner_->get_executor(); }
  Error Close() override { return inner_->Close(); }
  Addr LocalAddr() override { return inner_->LocalAddr(); }
  Error SetDeadline(Deadline t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(Deadline t) override { return inner_->SetWriteDeadline(t); }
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

class LayerConn : public Forwarding<Conn, Conn> {
 public:
  using Forwarding::Forwarding;
  Addr RemoteAddr() override { return inner_->RemoteAddr(); }
};

class LayerPacketConn : public Forwarding<PacketConn, PacketConn> {
 public:
  using Forwarding::Forwarding;
};

class PacketConnOverStream : public Forwarding<PacketConn, Conn> {
 public:
  using Forwarding::Forwarding;
};

// ForwardingConn: a stream layer that also hands reads and writes to the connection below; a
// wrapper derives from it and overrides only the calls it changes.
class ForwardingConn : public LayerConn {
 public:
  using LayerConn::LayerConn;
  Task<IoResult> Read(std::span<uint8_t> p) override { return inner_->Read(p); }
  Task<IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  Task<Error> ReadBuffer(buf::Buffer& b) override { return inner_->ReadBuffer(b); }
  Task<Error> WriteBuffer(buf::Buffer b) override { return inner_->WriteBuffer(std::move(b)); }
};

}  // namespace tarsel::common::net::conn
