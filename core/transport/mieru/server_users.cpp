#include "transport/mieru/server_users.h"

namespace tarsel::transport::mieru {

ServerUsers::ServerUsers(const std::vector<ServerUser>& users, bool hint_mandatory)
    : users_(users), hint_mandatory_(hint_mandatory) {
  for (const ServerUser& u : users_)
    hashed_.push_back(HashPassword(u.password, u.name));
}

std::vector<CandidateKey> ServerUsers::Candidates(std::span<const uint8_t> nonce,
                                                  int64_t now_seconds) const {
  std::vector<size_t> order;
  for (size_t u = 0; u < users_.size(); ++u) {
    if (HasUserHint(users_[u].name, nonce)) order.push_back(u);
  }
  if (!hint_mandatory_) {
    for (size_t u = 0; u < users_.size(); ++u) {
      if (!HasUserHint(users_[u].name, nonce)) order.push_back(u);
    }
  }
  std::vector<CandidateKey> out;
  for (size_t u : order) {
    for (const Key& k : ReceiverKeys(hashed_[u], now_seconds))
      out.push_back({k, u});
  }
  return out;
}

bool ReplayCache::SeenBefore(const Nonce& nonce) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  while (!expiry_.empty() && expiry_.front().first <= now) {
    seen_.erase(expiry_.front().second);
    expiry_.pop_front();
  }
  if (!seen_.insert(nonce).second) return true;
  expiry_.emplace_back(now + kKeep, nonce);
  return false;
}

}  // namespace tarsel::transport::mieru
