#pragma once
// CompStream: Snappy framing over a KCP session (kcptun's compression layer). Each write is
// sent at once as whole chunks.
#include <vector>

#include "common/net/conn/conn.h"
#include "transport/kcptun/config.h"
#include "transport/kcptun/snappy_frame.h"

namespace tarsel::transport::kcptun {

class CompStream final : public conn::Conn {
 public:
  explicit CompStream(conn::ConnPtr inner) : inner_(std::move(inner)) {}

  conn::Executor get_executor() override { return inner_->get_executor(); }
  Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override { return inner_->Close(); }
  Error CloseWrite() override { return inner_->CloseWrite(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }
  conn::Conn* Upstream() override { return inner_.get(); }

 private:
  conn::ConnPtr inner_;
  SnappyFrameWriter writer_;
  SnappyFrameReader reader_;
  std::vector<uint8_t> decoded_;
  size_t decoded_at_ = 0;
  std::vector<uint8_t> raw_ = std::vector<uint8_t>(16384);
};

}  // namespace tarsel::transport::kcptun
