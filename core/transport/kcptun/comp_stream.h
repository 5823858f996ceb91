#pragma once
// CompStream: Snappy framing over a KCP session (kcptun's compression layer). Each write is
// sent at once as whole chunks.
#include <vector>

#include "common/net/conn/conn.h"
#include "transport/kcptun/config.h"
#include "transport/kcptun/snappy_frame.h"
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::kcptun {

class CompStream final : public layer::LayerConn {
 public:
  explicit CompStream(conn::ConnPtr inner) : LayerConn(std::move(inner)) {}

  Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  Task<conn::IoResult> Write(std::span<const uint8_t> p) override;

 private:
  SnappyFrameWriter writer_;
  SnappyFrameReader reader_;
  std::vector<uint8_t> decoded_;
  size_t decoded_at_ = 0;
  std::vector<uint8_t> raw_ = std::vector<uint8_t>(16384);
};

}  // namespace tarsel::transport::kcptun
