#pragma once
// The part of a ShadowTLS stream that passes straight to the connection under it: closing,
// addresses and deadlines.
#include "common/net/conn/conn.h"

namespace tarsel::transport::shadowtls {

namespace conn = common::net::conn;

class LayerConn : public conn::Conn {
 public:
  explicit LayerConn(conn::ConnPtr inner) : inner_(std::move(inner)) {}

  conn::Executor get_executor() override { return inner_->get_executor(); }
  Error Close() override { return inner_->Close(); }
  Error CloseWrite() override { return inner_->CloseWrite(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetDeadline(conn::Deadline t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }
  conn::Conn* Upstream() override { return inner_.get(); }

 protected:
  conn::ConnPtr inner_;
};

}  // namespace tarsel::transport::shadowtls
