/*
 * Keeps the accepted hashes in a map from hash to owner, beside a queue that remembers which
 * hashes each second added. A lookup first moves the window to the given clock, dropping seconds
 * at the front and adding new ones at the back, and then needs a single map search. One mutex
 * covers both steps, since a lookup changes the table.
 */
#include "transport/vmess/protocol/legacy_auth_table.h"

#include <algorithm>
#include <cstring>

#include "transport/vmess/protocol/replay_set.h"

namespace tarsel::transport::vmess::protocol {

LegacyAuthTable::LegacyAuthTable(std::vector<std::vector<Id>> ids) : ids_(std::move(ids)) {}

void LegacyAuthTable::AddSecond(int64_t t) {
  std::vector<Bytes16> added;
  for (size_t user = 0; user < ids_.size(); ++user) {
    for (const Id& id : ids_[user]) {
      const Bytes16 auth = LegacyAuth(id, t);
      // Only hashes that were really inserted are listed, so dropping this second later cannot
      // erase an entry that another second owns.
      if (owners_.emplace(auth, Owner{user, t}).second) added.push_back(auth);
    }
  }
  seconds_.emplace_back(t, std::move(added));
}

std::optional<LegacyAuthTable::Owner> LegacyAuthTable::Find(
    std::span<const uint8_t, kAuthIdSize> auth, int64_t now) {
  const int64_t first = now - kReplayWindowSeconds;
  const int64_t last = now + kReplayWindowSeconds;
  std::lock_guard lock(mu_);
  // A clock set back leaves seconds before the kept ones uncovered: start over.
  if (!seconds_.empty() && seconds_.front().first > first) {
    owners_.clear();
    seconds_.clear();
  }
  while (!seconds_.empty() && seconds_.front().first < first) {
    for (const Bytes16& old : seconds_.front().second)
      owners_.erase(old);
    seconds_.pop_front();
  }
  // After a jump past the whole window the queue is empty and filling restarts at `first`; a clock
  // one second on adds just one second.
  for (int64_t t = seconds_.empty() ? first : seconds_.back().first + 1; t <= last; ++t)
    AddSecond(t);

  Bytes16 key;
  std::memcpy(key.data(), auth.data(), key.size());
  auto found = owners_.find(key);
  if (found == owners_.end()) return std::nullopt;
  return found->second;
}

}  // namespace tarsel::transport::vmess::protocol
