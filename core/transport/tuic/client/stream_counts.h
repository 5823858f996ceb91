#pragma once
// What a TUIC client has open (streams and UDP associations) on each of its QUIC connections.
// Counting per connection keeps a late release of a replaced connection's stream from taking a
// count of the connection that replaced it. Used on the client's strand only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "transport/quic/streams.h"

namespace tarsel::transport::tuic {

class StreamCounts {
 public:
  // Counts one more on `on`; false (nothing counted) once `bound` would be reached.
  bool Take(const std::shared_ptr<quic::QuicStreams>& on, int64_t bound) {
    int64_t& n = counts_[on];
    if (n + 1 >= bound) {
      if (n == 0) counts_.erase(on);
      return false;
    }
    ++n;
    return true;
  }
  // Gives one back to `on`: what is left there, or nothing when nothing was counted on it.
  std::optional<int64_t> Give(const std::shared_ptr<quic::QuicStreams>& on) {
    auto it = counts_.find(on);
    if (it == counts_.end()) return std::nullopt;
    const int64_t left = --it->second;
    if (left <= 0) counts_.erase(it);
    return left < 0 ? 0 : left;
  }
  int64_t On(const std::shared_ptr<quic::QuicStreams>& on) const {
    auto it = counts_.find(on);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  std::map<std::shared_ptr<quic::QuicStreams>, int64_t> counts_;
};

}  // namespace tarsel::transport::tuic
