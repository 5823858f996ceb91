#pragma once
// EarlyConn: a client stream that sends its request header in front of the first payload
// write, so both go out together.
#include <vector>

#include "common/net/conn/conn.h"
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::shadowsocks::method {

namespace conn = common::net::conn;

class EarlyConn final : public layer::LayerConn {
 public:
  EarlyConn(conn::ConnPtr inner, std::vector<uint8_t> header)
      : LayerConn(std::move(inner)), header_(std::move(header)) {}
  // A stream whose header could not be made: every write fails with err.
  EarlyConn(conn::ConnPtr inner, Error err) : LayerConn(std::move(inner)), err_(std::move(err)) {}

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override { return inner_->Read(p); }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  bool ReaderReplaceable() override { return true; }
  bool WriterReplaceable() override { return header_.empty() && !err_; }
  std::optional<bool> NeedHandshake() override { return !header_.empty(); }

 private:
  std::vector<uint8_t> header_;  // empty once sent
  Error err_;
};

}  // namespace tarsel::transport::shadowsocks::method
