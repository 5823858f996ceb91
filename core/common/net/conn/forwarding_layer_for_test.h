#pragma once
// A test layer that hands every call to the connection below it; the layers of tests derive
// from it and change only the calls they are about.
#include <span>
#include <utility>

#include "common/net/conn/conn.h"

namespace tarsel::common::net::conn {

class ForwardingLayer : public Conn {
 public:
  explicit ForwardingLayer(ConnPtr inner) : inner_(std::move(inner)) {}

  Executor get_executor() override { return inner_->get_executor(); }
  Task<IoResult> Read(std::span<uint8_t> p) override { return inner_->Read(p); }
  Task<IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  Error Close() override { return inner_->Close(); }
  Addr LocalAddr() override { return inner_->LocalAddr(); }
  Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetReadDeadline(Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(Deadline t) override { return inner_->SetWriteDeadline(t); }
  Conn* Upstream() override { return inner_.get(); }

 private:
  ConnPtr inner_;
};

}  // namespace tarsel::common::net::conn
