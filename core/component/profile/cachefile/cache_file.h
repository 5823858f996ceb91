#pragma once
// "cache.db": what the engine keeps across restarts that does not belong in the
// configuration: the chosen member of each selectable group, the fake-IP maps, ETags of
// downloaded resources, subscription information and a small key-value storage.
//
// Every operation is safe from any thread and harmless when the file could not be opened:
// writes do nothing and reads give empty results. Failed writes are logged, not returned.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors/errors.h"
#include "component/profile/cachefile/records.h"

namespace tarsel::component::profile::cachefile {

class BucketStore;
class Txn;
class FakeIpStore;

// Storage limits: longer keys and larger payloads are refused; the total payload and the
// number of entries are kept within bounds by evicting the oldest entries.
inline constexpr size_t kMaxStorageKeyBytes = 64;
inline constexpr size_t kMaxStoragePayloadBytes = 1 << 20;
inline constexpr size_t kMaxStorageTotalBytes = 1 << 20;
inline constexpr size_t kMaxStorageEntries = 16384;

// How long opening waits for another holder of the file lock.
inline constexpr std::chrono::milliseconds kLockWait{1000};

class CacheFile : public std::enable_shared_from_this<CacheFile> {
 public:
  using Clock = std::function<TimePoint()>;

  // Opens (or creates) the store at `path`. A file that is no valid store is deleted and made
  // anew; when opening still fails, the instance has no store and every operation is a no-op.
  static std::shared_ptr<CacheFile> Open(const std::filesystem::path& path,
                                         Clock now = &std::chrono::system_clock::now);
  ~CacheFile();

  bool IsOpen() const { return DB != nullptr; }

  // Selections; both do nothing while the store-selected switch is off.
  void SetSelected(std::string_view group, std::string_view selected);
  std::optional<std::map<std::string, std::string>> SelectedMap();

  void SetETagWithHash(std::string_view url, const HashType& hash, std::string_view etag,
                       TimePoint time);
  EtagWithHash GetETagWithHash(std::string_view url);

  void SetSubscriptionInfo(std::string_view name, std::string_view info);
  std::string GetSubscriptionInfo(std::string_view name);

  // The payload stored under `key`; none when absent or damaged (a damaged entry is removed).
  std::optional<std::string> GetStorage(std::string_view key);
  // Stores the payload (none is kept as nil) with the current time, evicting the oldest
  // entries when the limits require it.
  void SetStorage(std::string_view key, std::optional<std::string_view> payload);
  void DeleteStorage(std::string_view key);

  // Views of the fake-IP buckets "fakeip" and "fakeip6".
  FakeIpStore MakeFakeIpStore();
  FakeIpStore MakeFakeIpStore6();

  // Closes the store; the engine itself never does.
  Error Close();

 private:
  friend class FakeIpStore;
  CacheFile(std::filesystem::path path, Clock now);

  // Runs a write and logs its failure with `failure_format` (path, error).
  void Write(const std::function<Error(Txn&)>& fn,
             std::string_view failure_format = "[CacheFile] write cache to %s failed: %s");

  std::filesystem::path path_;
  Clock now_;
  std::unique_ptr<BucketStore> DB;
};

// The process's cache file, "cache.db" in the engine's home directory, opened by the first
// call; later calls give the same instance.
std::shared_ptr<CacheFile> Cache();

}  // namespace tarsel::component::profile::cachefile
