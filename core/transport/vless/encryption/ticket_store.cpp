#include "transport/vless/encryption/ticket_store.h"

#include <chrono>

namespace tarsel::transport::vless::encryption {

int64_t UnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TicketStore::TicketStore(int64_t longest_lifetime, std::function<int64_t()> unix_seconds)
    : longest_lifetime_(longest_lifetime), unix_seconds_(std::move(unix_seconds)) {}

void TicketStore::SweepLocked() {
  const int64_t minute = unix_seconds_() / 60;
  while (!order_.empty() && order_.front().second <= minute) {
    sessions_.erase(order_.front().first);
    order_.pop_front();
  }
}

void TicketStore::Issue(const Ticket& ticket, std::vector<uint8_t> pfs_key) {
  std::lock_guard lock(mu_);
  SweepLocked();
  const int64_t gone = (unix_seconds_() + longest_lifetime_) / 60 + 2;
  order_.emplace_back(ticket, gone);
  sessions_[ticket] = Session{std::move(pfs_key), {}};
}

TicketStore::Use TicketStore::Redeem(const Ticket& ticket, const std::vector<uint8_t>& nfs_key,
                                     std::vector<uint8_t>& pfs_key) {
  std::lock_guard lock(mu_);
  SweepLocked();
  auto it = sessions_.find(ticket);
  if (it == sessions_.end()) return Use::kUnknown;
  if (!it->second.used_nfs_keys.insert(nfs_key).second) return Use::kReplay;
  pfs_key = it->second.pfs_key;
  return Use::kAccepted;
}

size_t TicketStore::size() {
  std::lock_guard lock(mu_);
  SweepLocked();
  return sessions_.size();
}

}  // namespace tarsel::transport::vless::encryption
