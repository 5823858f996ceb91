#pragma once
// What a server knows of its users, and the first nonces it has seen.
#include <chrono>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "transport/mieru/segment.h"

namespace tarsel::transport::mieru {

struct ServerUser {
  std::string name;
  std::string password;
};

class ServerUsers {
 public:
  // With `hint_mandatory`, a client whose nonce carries no user's hint is not tried at all.
  ServerUsers(const std::vector<ServerUser>& users, bool hint_mandatory);

  // The keys to try on a first segment with `nonce` at `now_seconds`: the users whose hint the
  // nonce carries first, each with the salts of the current and the two neighbouring slots.
  std::vector<CandidateKey> Candidates(std::span<const uint8_t> nonce, int64_t now_seconds) const;
  const std::string& Name(size_t user) const { return users_[user].name; }
  const Digest& Hashed(size_t user) const { return hashed_[user]; }

 private:
  std::vector<ServerUser> users_;
  std::vector<Digest> hashed_;
  bool hint_mandatory_;
};

// First nonces seen within the allowed clock skew: a client's first segment sent again (by a
// prober replaying what it captured) carries a nonce seen before and is refused. Shared by all
// underlays of one server; any thread.
class ReplayCache {
 public:
  // Remembered for twice the skew a key allows, so that every replay a key still opens is
  // recognised.
  static constexpr std::chrono::minutes kKeep{10};

  // True when `nonce` was seen before; else remembers it.
  bool SeenBefore(const Nonce& nonce);

 private:
  std::mutex mu_;
  std::set<Nonce> seen_;
  // The same nonces in the order seen, with the time each may be forgotten.
  std::deque<std::pair<std::chrono::steady_clock::time_point, Nonce>> expiry_;
};

}  // namespace tarsel::transport::mieru
