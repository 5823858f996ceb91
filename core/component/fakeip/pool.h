#pragma once
// The fake-IP pool: hands out addresses of one range to host names and remembers which host
// each address stands for. Addresses go out in ascending order from the network address + 4
// up to the last address of the range (never handed out), then wrap to the first again, each
// reuse taking the address away from the host that had it.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors/result.h"
#include "component/fakeip/address_math.h"
#include "component/fakeip/prefix.h"
#include "component/fakeip/store.h"
#include "component/profile/cachefile/cache_file.h"

namespace tarsel::component::fakeip {

// Host keys under which a persisted pool keeps its allocation state.
inline constexpr std::string_view kOffsetKey = "key-offset-fake-ip";
inline constexpr std::string_view kCycleKey = "key-cycle-fake-ip";

struct Options {
  Prefix IPNet;
  // Bound of each in-memory map.
  int Size = 0;
  // Keep the mappings in the cache file instead of memory.
  bool Persistence = false;
  // The cache file to persist in; the process's cache file when unset.
  std::shared_ptr<profile::cachefile::CacheFile> CacheFile;
};

class Pool {
 public:
  // Fails with "ipnet don't have valid ip" when the range holds no address to hand out.
  static Result<std::shared_ptr<Pool>> New(const Options& options);

  // The host's address, allocating one when it has none.
  address Lookup(std::string_view host);
  std::optional<std::string> LookBack(const address& ip);
  bool Exist(const address& ip);
  address Gateway() const { return gateway; }
  address Broadcast() const { return last; }
  Prefix IPNet() const { return ipnet; }
  // Empties the store and restarts allocation at the first address.
  Error FlushFakeIP();
  // Saves the allocation state in the cache file (only a persisted pool).
  void StoreState();
  // Copies the other pool's in-memory mappings into this one.
  void CloneFrom(Pool& other);

 private:
  Pool() = default;
  address get(const std::string& host);
  void restoreState();
  bool persisted() const;

  address gateway;
  address first;
  address last;
  address offset;
  bool cycle = false;
  std::mutex mux;
  Prefix ipnet;
  std::unique_ptr<store> store_;
};

}  // namespace tarsel::component::fakeip
