#pragma once
// The bytes a frame reader has received and not yet parsed, and the first fault that ended
// parsing. A reader derives from it, parses from buf_ at at_, and calls Fail on bad input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tarsel::transport::layer {

class FrameBuffer {
 public:
  // Nothing is taken after a fault. What parsed frames used is dropped before growing, so the
  // buffer holds at most one frame plus a read.
  void Feed(std::span<const uint8_t> bytes) {
    if (!fault_.empty()) return;
    if (at_ > 0) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(at_));
      at_ = 0;
    }
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  }
  const std::string& Failed() const { return fault_; }
  // Bytes held that do not make a whole frame yet.
  size_t Pending() const { return buf_.size() - at_; }

 protected:
  void Fail(std::string why) {
    fault_ = std::move(why);
    buf_.clear();
    at_ = 0;
  }

  std::vector<uint8_t> buf_;
  size_t at_ = 0;
  std::string fault_;
};

}  // namespace tarsel::transport::layer
