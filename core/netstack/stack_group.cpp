#include "netstack/stack_group.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "netstack/stack.h"

namespace tarsel::netstack {

StackGroup::StackGroup(size_t members)
    : members_(members), connections_(members, 0), last_opened_(members, 0) {}

void StackGroup::Join(size_t member, const std::shared_ptr<Stack>& stack) {
  members_.at(member) = Member{stack, stack->get_executor()};
}

bool StackGroup::PassOn(const Key& key, bool opens, size_t from, std::span<const uint8_t> packet,
                        bool checksum_trusted) {
  size_t to = from;
  {
    std::lock_guard lock(mu_);
    if (auto it = passed_.find(key); it != passed_.end()) {
      to = it->second;
    } else if (opens) {
      // The fewest connections; among those the member that took its last one longest ago, so
      // that a burst of connections goes round the members. A client's first connection is
      // often one that carries little (a control channel): the member holding it gets a second
      // only after every other has one.
      size_t best = 0;
      for (size_t i = 1; i < members_.size(); ++i) {
        if (std::pair(connections_[i], last_opened_[i]) <
            std::pair(connections_[best], last_opened_[best]))
          best = i;
      }
      if (best != from) {
        // Counted now, so that a SYN arriving at another member meanwhile sees it.
        to = best;
        passed_.emplace(key, to);
        ++connections_[to];
        last_opened_[to] = ++opened_;
      }
    }
    if (to != from) ++passed_packets_;
  }
  if (to == from) return false;
  boost::asio::post(members_[to].strand,
                    [stack = members_[to].stack,
                     bytes = std::vector<uint8_t>(packet.begin(), packet.end()), checksum_trusted] {
                      if (auto s = stack.lock()) s->TakePassed(bytes, checksum_trusted);
                    });
  return true;
}

void StackGroup::Opened(size_t member, bool passed) {
  if (passed) return;
  std::lock_guard lock(mu_);
  ++connections_.at(member);
  last_opened_[member] = ++opened_;
}

void StackGroup::Ended(size_t member, const Key& key, bool passed) {
  std::lock_guard lock(mu_);
  if (connections_.at(member) > 0) --connections_[member];
  if (!passed) return;
  // Only the owner's entry: a newer connection of the same ends may live elsewhere.
  if (auto it = passed_.find(key); it != passed_.end() && it->second == member) passed_.erase(it);
}

std::vector<size_t> StackGroup::Connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

uint64_t StackGroup::PassedPackets() const {
  std::lock_guard lock(mu_);
  return passed_packets_;
}

}  // namespace tarsel::netstack
