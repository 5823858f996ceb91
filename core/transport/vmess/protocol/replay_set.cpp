#include "transport/vmess/protocol/replay_set.h"

namespace tarsel::transport::vmess::protocol {

bool ReplaySet::Add(const Bytes16& id, int64_t now) {
  std::lock_guard lock(mu_);
  // An id accepted at `t` carries a timestamp within t ± window, so it stays acceptable until
  // t + 2 × window at the latest.
  while (!order_.empty() && order_.front().first < now - 2 * kReplayWindowSeconds) {
    seen_.erase(order_.front().second);
    order_.pop_front();
  }
  if (!seen_.insert(id).second) return false;
  order_.emplace_back(now, id);
  return true;
}

}  // namespace tarsel::transport::vmess::protocol
