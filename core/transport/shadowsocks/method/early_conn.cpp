/*
 * Joins the pending request header to the first payload and writes both in one call; once the
 * header is out, writes go straight to the inner connection. An empty first write still sends the
 * header.
 */
#include "transport/shadowsocks/method/early_conn.h"

#include <cstring>

#include "common/pool/allocator.h"

namespace tarsel::transport::shadowsocks::method {

namespace pool = common::pool;

conn::Task<conn::IoResult> EarlyConn::Write(std::span<const uint8_t> p) {
  if (err_) co_return conn::IoResult{0, err_};
  if (header_.empty()) co_return co_await inner_->Write(p);
  const size_t h = header_.size();
  pool::Slice block = pool::Get(static_cast<int64_t>(h + p.size()));
  std::memcpy(block.data, header_.data(), h);
  if (!p.empty()) std::memcpy(block.data + h, p.data(), p.size());
  conn::IoResult r = co_await inner_->Write(block.bytes());
  (void)pool::Put(block);
  if (r.n >= h) header_.clear();
  // Reports payload bytes alone: with a 7-byte header, 107 written bytes count as 100, and 5 count
  // as 0.
  co_return conn::IoResult{r.n > h ? r.n - h : 0, r.err};
}

}  // namespace tarsel::transport::shadowsocks::method
