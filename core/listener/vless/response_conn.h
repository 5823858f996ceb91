#pragma once
// The server side of one VLESS stream: the response header (version 0, no addons) goes out in
// front of the first bytes written, in the same write; a server that never writes never sends
// it. Reads pass straight through.
#include "common/net/conn/layer_conn.h"

namespace tarsel::listener::vless {

namespace conn = common::net::conn;

class ResponseConn final : public conn::LayerConn {
 public:
  using LayerConn::LayerConn;

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override { return inner_->Read(p); }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  bool ReaderReplaceable() override { return true; }
  bool WriterReplaceable() override { return written_; }
  // The copy writes the first block through this layer (the header goes in front of it) and
  // then goes past it.
  bool WriterPossiblyReplaceable() override { return !written_; }

 private:
  bool written_ = false;  // touched by the writer only
};

}  // namespace tarsel::listener::vless
