#pragma once
// CachedConn: a connection whose first reads return bytes captured earlier (not copied; the
// caller keeps them alive), then the connection's own.
#include <span>

#include "common/net/conn/layer_conn.h"

namespace tarsel::common::net {

class CachedConn final : public conn::ForwardingConn {
 public:
  CachedConn(conn::ConnPtr inner, std::span<uint8_t> data)
      : ForwardingConn(std::move(inner)), data_(data) {}

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  // Buffer reads get the cached bytes only through ReadCached.

  bool ReaderReplaceable() override { return data_.empty(); }
  bool WriterReplaceable() override { return true; }
  buf::Buffer ReadCached() override;

 private:
  std::span<uint8_t> data_;
};

inline std::shared_ptr<CachedConn> NewCachedConn(conn::ConnPtr c, std::span<uint8_t> data) {
  return std::make_shared<CachedConn>(std::move(c), data);
}

}  // namespace tarsel::common::net
