#pragma once
// EarlyConn: a client stream that sends its request header in front of the first payload
// write, so both go out together.
#include <vector>

#include "common/net/conn/conn.h"

namespace tarsel::transport::shadowsocks::method {

namespace conn = common::net::conn;

class EarlyConn final : public conn::Conn {
 public:
  EarlyConn(conn::ConnPtr inner, std::vector<uint8_t> header)
      : inner_(std::move(inner)), header_(std::move(header)) {}
  // A stream whose header could not be made: every write fails with err.
  EarlyConn(conn::ConnPtr inner, Error err) : inner_(std::move(inner)), err_(std::move(err)) {}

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
  bool WriterReplaceable() override { return header_.empty() && !err_; }
  std::optional<bool> NeedHandshake() override { return !header_.empty(); }

 private:
  conn::ConnPtr inner_;
  std::vector<uint8_t> header_;  // empty once sent
  Error err_;
};

}  // namespace tarsel::transport::shadowsocks::method
