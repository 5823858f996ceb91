#pragma once
// The legacy auth hashes a server accepts: one for each id (primary and alternate) and each
// second of the window around its clock, kept while the window moves and looked up by value.
// Computing them per connection cost every id times 241 seconds of HMACs for each client that
// is no user (about 80 ms for one user with 64 alternate ids), which any prober could repeat.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "transport/vmess/protocol/header.h"

namespace tarsel::transport::vmess::protocol {

class LegacyAuthTable {
 public:
  struct Owner {
    size_t user = 0;  // index into the ids given
    int64_t timestamp = 0;
  };
  // ids[i]: the ids of user i; a user without alternate ids has none.
  explicit LegacyAuthTable(std::vector<std::vector<Id>> ids);

  // The user and second whose hash `auth` is, within the window around `now` (Unix seconds).
  std::optional<Owner> Find(std::span<const uint8_t, kAuthIdSize> auth, int64_t now);

 private:
  void AddSecond(int64_t t);  // mu_ held

  std::mutex mu_;
  const std::vector<std::vector<Id>> ids_;
  std::map<Bytes16, Owner> owners_;
  std::deque<std::pair<int64_t, std::vector<Bytes16>>> seconds_;  // oldest first, no gaps
};

}  // namespace tarsel::transport::vmess::protocol
