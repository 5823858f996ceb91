#include "transport/mieru/receive_order.h"

namespace tarsel::transport::mieru {

ReceiveOrder::Outcome ReceiveOrder::Take(uint32_t sequence, std::vector<uint8_t> payload,
                                         size_t room, std::vector<std::vector<uint8_t>>& ready) {
  const int32_t ahead = static_cast<int32_t>(sequence - next_);
  if (ahead < 0) return Outcome::kRepeat;
  if (static_cast<size_t>(ahead) >= room) return Outcome::kBeyondRoom;
  if (ahead > 0) {
    if (!early_.emplace(sequence, std::move(payload)).second) return Outcome::kRepeat;
    return Outcome::kEarly;
  }
  ready.push_back(std::move(payload));
  ++next_;
  for (auto it = early_.find(next_); it != early_.end(); it = early_.find(next_)) {
    ready.push_back(std::move(it->second));
    early_.erase(it);
    ++next_;
  }
  return Outcome::kInOrder;
}

}  // namespace tarsel::transport::mieru
