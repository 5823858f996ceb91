#include "common/net/cached_conn.h"

#include <algorithm>
#include <cstring>

namespace tarsel::common::net {

conn::Task<conn::IoResult> CachedConn::Read(std::span<uint8_t> p) {
  if (!data_.empty()) {
    size_t n = std::min(p.size(), data_.size());
    std::memcpy(p.data(), data_.data(), n);
    data_ = data_.subspan(n);
    co_return conn::IoResult{n, {}};
  }
  co_return co_await inner_->Read(p);
}

buf::Buffer CachedConn::ReadCached() {
  if (data_.empty()) return {};
  buf::Buffer b = buf::As(data_);
  data_ = {};
  return b;
}

}  // namespace tarsel::common::net
