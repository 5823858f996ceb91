#pragma once
// The client side of one VLESS stream: the request goes out in front of the first payload
// write (one write, so the header never travels alone) and the response header is consumed
// before the first read. Afterwards the layer adds nothing and the copy may go past it.
#include <vector>

#include "common/net/conn/conn.h"
#include "transport/layer/layer_conn.h"
#include "transport/vless/header.h"

namespace tarsel::transport::vless {

namespace conn = common::net::conn;

class ClientConn final : public layer::LayerConn {
 public:
  // `addons` is the encoded Addons (empty for none).
  ClientConn(conn::ConnPtr inner, const UserID& id, std::vector<uint8_t> addons, DstAddr dst)
      : LayerConn(std::move(inner)), id_(id), addons_(std::move(addons)), dst_(std::move(dst)) {}

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  bool ReaderReplaceable() override { return received_; }
  bool WriterReplaceable() override { return sent_; }
  // The copy moves the first block through this layer and then goes past it.
  bool ReaderPossiblyReplaceable() override { return !received_; }
  bool WriterPossiblyReplaceable() override { return !sent_; }
  std::optional<bool> NeedHandshake() override { return !sent_; }

 private:
  UserID id_;
  std::vector<uint8_t> addons_;
  DstAddr dst_;
  bool sent_ = false;      // touched by the writer only
  bool received_ = false;  // touched by the reader only
};

}  // namespace tarsel::transport::vless
