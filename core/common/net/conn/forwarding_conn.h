#pragma once
// ForwardingConn: a layer that hands every call to the connection below it. A wrapping layer
// derives from it and overrides only the calls it changes; half-close and the questions about
// replacing the layer keep Conn's defaults.
#include <span>
#include <utility>

#include "common/net/conn/conn.h"

namespace tarsel::common::net::conn {

class ForwardingConn : public Conn {
 public:
  explicit ForwardingConn(ConnPtr inner) : inner_(std::move(inner)) {}

  Executor get_executor() override { return inner_->get_executor(); }
  Task<IoResult> Read(std::span<uint8_t> p) override { return inner_->Read(p); }
  Task<IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  Task<Error> ReadBuffer(buf::Buffer& b) override { return inner_->ReadBuffer(b); }
  Task<Error> WriteBuffer(buf::Buffer b) override { return inner_->WriteBuffer(std::move(b)); }
  Error Close() override { return inner_->Close(); }
  Addr LocalAddr() override { return inner_->LocalAddr(); }
  Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetDeadline(Deadline t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(Deadline t) override { return inner_->SetWriteDeadline(t); }
  Conn* Upstream() override { return inner_.get(); }

 protected:
  ConnPtr inner_;
};

}  // namespace tarsel::common::net::conn
