/*
 * Serves reads from the stored prefix until it is used up, then from the connection below.
 */
#include "transport/sudoku/directional_conn.h"

#include <algorithm>
#include <cstring>

namespace tarsel::transport::sudoku {

conn::Task<conn::IoResult> PreBufferedConn::Read(std::span<uint8_t> p) {
  if (off_ < prefix_.size()) {
    size_t n = std::min(p.size(), prefix_.size() - off_);
    std::memcpy(p.data(), prefix_.data() + off_, n);
    off_ += n;
    if (off_ == prefix_.size()) {
      // Cleared together with off_, so that ReaderReplaceable compares 0 with 0 and stays true.
      prefix_ = {};
      off_ = 0;
    }
    co_return conn::IoResult{n, {}};
  }
  co_return co_await inner_->Read(p);
}

}  // namespace tarsel::transport::sudoku
