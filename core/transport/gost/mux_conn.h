#pragma once
// One stream of a multiplexer session that belongs to it alone: closing the stream closes the
// session too.
#include "transport/mux/session.h"

namespace tarsel::transport::gost {

namespace conn = common::net::conn;

class MuxConn final : public conn::Conn {
 public:
  MuxConn(mux::StreamPtr stream, std::shared_ptr<mux::Session> session)
      : stream_(std::move(stream)), session_(std::move(session)) {}

  conn::Executor get_executor() override { return stream_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override { return stream_->Read(p); }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    return stream_->Write(p);
  }
  // The stream's close error when there is one, else the session's (which has none).
  Error Close() override {
    Error err = stream_->Close();
    session_->Close();
    return err;
  }
  conn::Addr LocalAddr() override { return stream_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return stream_->RemoteAddr(); }
  Error SetDeadline(conn::Deadline t) override { return stream_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return stream_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return stream_->SetWriteDeadline(t); }
  conn::Conn* Upstream() override { return stream_.get(); }

 private:
  mux::StreamPtr stream_;
  std::shared_ptr<mux::Session> session_;
};

}  // namespace tarsel::transport::gost
