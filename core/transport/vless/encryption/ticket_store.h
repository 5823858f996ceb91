#pragma once
// TicketStore: the server's 0-RTT tickets. Each ticket issued by a full handshake keeps the
// forward-secret key of that handshake and the set of static-exchange keys already used with
// it; a second use of the same static key is a replayed hello. A ticket is forgotten in the
// minute after (issue time + the larger lifetime bound) / 60 + 2, so it outlives its lifetime
// by about two to three minutes. Expired tickets are swept on each use of the store rather
// than by a timer task, which keeps the store free of an executor and gives the same answers.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace tarsel::transport::vless::encryption {

using Ticket = std::array<uint8_t, 16>;

class TicketStore {
 public:
  // `unix_seconds` is the clock (tests move it).
  TicketStore(int64_t longest_lifetime, std::function<int64_t()> unix_seconds);

  void Issue(const Ticket& ticket, std::vector<uint8_t> pfs_key);

  enum class Use { kUnknown, kReplay, kAccepted };
  // Records the use of `ticket` with `nfs_key`; on kAccepted, pfs_key receives the ticket's key.
  Use Redeem(const Ticket& ticket, const std::vector<uint8_t>& nfs_key,
             std::vector<uint8_t>& pfs_key);

  size_t size();

 private:
  struct Session {
    std::vector<uint8_t> pfs_key;
    std::set<std::vector<uint8_t>> used_nfs_keys;
  };
  void SweepLocked();

  const int64_t longest_lifetime_;
  const std::function<int64_t()> unix_seconds_;
  std::mutex mu_;
  // Tickets in issue order with the minute in which they go; the minutes never decrease.
  std::deque<std::pair<Ticket, int64_t>> order_;
  std::map<Ticket, Session> sessions_;
};

// Seconds since the Unix epoch from the system clock.
int64_t UnixSeconds();

}  // namespace tarsel::transport::vless::encryption
