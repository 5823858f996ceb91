#include "listener/vless/response_conn.h"

#include <vector>

namespace tarsel::listener::vless {

conn::Task<conn::IoResult> ResponseConn::Write(std::span<const uint8_t> p) {
  if (written_) co_return co_await inner_->Write(p);
  std::vector<uint8_t> message;
  message.reserve(2 + p.size());
  message.push_back(0);
  message.push_back(0);
  message.insert(message.end(), p.begin(), p.end());
  // Set whatever the outcome: a failed write leaves the stream unusable anyway.
  written_ = true;
  conn::IoResult w = co_await inner_->Write(message);
  if (w.err) co_return conn::IoResult{0, w.err};
  co_return conn::IoResult{p.size(), {}};
}

}  // namespace tarsel::listener::vless
