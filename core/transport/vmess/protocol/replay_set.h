#pragma once
// The AEAD auth ids a server has accepted recently: the same id again within the window is a
// replay. Ids are forgotten once their timestamp can no longer pass the window check.
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

#include "transport/vmess/protocol/crypto.h"

namespace tarsel::transport::vmess::protocol {

inline constexpr int64_t kReplayWindowSeconds = 120;

class ReplaySet {
 public:
  // False when `id` was added before and is still remembered; `now` in Unix seconds.
  bool Add(const Bytes16& id, int64_t now);

 private:
  std::mutex mu_;
  std::set<Bytes16> seen_;
  std::deque<std::pair<int64_t, Bytes16>> order_;
};

}  // namespace tarsel::transport::vmess::protocol
