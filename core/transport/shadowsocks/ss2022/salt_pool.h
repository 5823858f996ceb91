#pragma once
// SaltPool: the request salts a server has seen in the last 60 seconds. A salt seen again in
// that time is a replayed request; older ones cannot pass the 30-second timestamp check any
// more, so they are forgotten. Shared by all connections of a server.
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <span>
#include <vector>

namespace tarsel::transport::shadowsocks::ss2022 {

class SaltPool {
 public:
  static constexpr int64_t kLifetime = 60;

  // Records the salt at time `now` (seconds); false when it is already there.
  bool Add(std::span<const uint8_t> salt, int64_t now);

 private:
  void Expire(int64_t now);

  std::mutex mu_;
  std::set<std::vector<uint8_t>> salts_;
  std::deque<std::pair<int64_t, std::vector<uint8_t>>> by_age_;
};

}  // namespace tarsel::transport::shadowsocks::ss2022
