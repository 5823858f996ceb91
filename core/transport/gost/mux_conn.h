#pragma once
// One stream of a multiplexer session that belongs to it alone: closing the stream closes the
// session too.
#include "common/net/conn/layer_conn.h"
#include "transport/mux/session.h"

namespace tarsel::transport::gost {

namespace conn = common::net::conn;

class MuxConn final : public conn::ForwardingConn {
 public:
  MuxConn(mux::StreamPtr stream, std::shared_ptr<mux::Session> session)
      : ForwardingConn(std::move(stream)), session_(std::move(session)) {}

  // The stream's close error when there is one, else the session's (which has none).
  Error Close() override {
    Error err = inner_->Close();
    session_->Close();
    return err;
  }

 private:
  std::shared_ptr<mux::Session> session_;
};

}  // namespace tarsel::transport::gost
