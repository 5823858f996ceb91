/*
 * Reads pull raw bytes from the inner connection, decode them into a buffer and hand that out
 * piecemeal; writes encode the caller's bytes and send them in one call.
 */
#include "transport/kcptun/comp_stream.h"

#include <cstring>

namespace tarsel::transport::kcptun {

Task<conn::IoResult> CompStream::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  while (decoded_at_ == decoded_.size()) {
    decoded_.clear();
    decoded_at_ = 0;
    conn::IoResult r = co_await inner_->Read(raw_);
    if (r.n > 0) reader_.Feed({raw_.data(), r.n}, decoded_);
    if (!reader_.Failed().empty()) co_return conn::IoResult{0, Error::New(reader_.Failed())};
    // An inner error ends the call only when nothing was decoded, so bytes that came with it are
    // still delivered.
    if (decoded_.empty() && r.err) co_return conn::IoResult{0, r.err};
  }
  const size_t n = std::min(p.size(), decoded_.size() - decoded_at_);
  std::memcpy(p.data(), decoded_.data() + decoded_at_, n);
  decoded_at_ += n;
  co_return conn::IoResult{n, {}};
}

Task<conn::IoResult> CompStream::Write(std::span<const uint8_t> p) {
  const std::vector<uint8_t> chunks = writer_.Encode(p);
  conn::IoResult w = co_await inner_->Write(chunks);
  if (w.err) co_return conn::IoResult{0, w.err};
  co_return conn::IoResult{p.size(), {}};
}

}  // namespace tarsel::transport::kcptun
