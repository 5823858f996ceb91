#include "common/net/recording_conn.h"

namespace tarsel::common::net {

std::vector<uint8_t> RecordingConn::TakeRecorded() {
  recording_ = false;
  return std::move(recorded_);
}

conn::Task<conn::IoResult> RecordingConn::Read(std::span<uint8_t> p) {
  conn::IoResult r = co_await inner_->Read(p);
  if (recording_) recorded_.insert(recorded_.end(), p.begin(), p.begin() + r.n);
  co_return r;
}

}  // namespace tarsel::common::net
