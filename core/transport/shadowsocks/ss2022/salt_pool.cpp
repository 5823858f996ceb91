/*
 * Keeps each salt in a set for lookup and in a queue for expiry, both changed under one lock.
 */
#include "transport/shadowsocks/ss2022/salt_pool.h"

namespace tarsel::transport::shadowsocks::ss2022 {

void SaltPool::Expire(int64_t now) {
  // A salt added at 100 is kept at 160 and dropped at 161.
  while (!by_age_.empty() && now - by_age_.front().first > kLifetime) {
    salts_.erase(by_age_.front().second);
    by_age_.pop_front();
  }
}

bool SaltPool::Add(std::span<const uint8_t> salt, int64_t now) {
  std::lock_guard lock(mu_);
  Expire(now);
  std::vector<uint8_t> s(salt.begin(), salt.end());
  if (!salts_.insert(s).second) return false;
  by_age_.emplace_back(now, std::move(s));
  return true;
}

}  // namespace tarsel::transport::shadowsocks::ss2022
