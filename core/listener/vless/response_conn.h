#pragma once
// The server side of one VLESS stream: the response header (version 0, no addons) goes out in
// front of the first bytes written, in the same write; a server that never writes never sends
// it. Reads pass straight through.
#include "common/net/conn/conn.h"

namespace tarsel::listener::vless {

namespace conn = common::net::conn;

class ResponseConn final : public conn::Conn {
 public:
  explicit ResponseConn(conn::ConnPtr inner) : inner_(std::move(inner)) {}

  conn::Executor get_executor() override { return inner_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override { return inner_->Read(p); }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override { return inner_->Close(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetDeadline(conn::Deadline t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }
  conn::Conn* Upstream() override { return inner_.get(); }
  bool ReaderReplaceable() override { return true; }
  bool WriterReplaceable() override { return written_; }
  // The copy writes the first block through this layer (the header goes in front of it) and
  // then goes past it.
  bool WriterPossiblyReplaceable() override { return !written_; }

 private:
  conn::ConnPtr inner_;
  bool written_ = false;  // touched by the writer only
};

}  // namespace tarsel::listener::vless
