#include "component/profile/cachefile/cache_file.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "component/profile/cachefile/bucket_store.h"
#include "component/profile/cachefile/fakeip_store.h"
#include "component/profile/profile.h"
#include "constant/path.h"
#include "log/log.h"

namespace tarsel::component::profile::cachefile {
namespace {

constexpr std::string_view kSelected = "selected";
constexpr std::string_view kFakeIp = "fakeip";
constexpr std::string_view kFakeIp6 = "fakeip6";
constexpr std::string_view kEtag = "etag";
constexpr std::string_view kSubscriptionInfo = "subscriptioninfo";
constexpr std::string_view kStorage = "storage";

const std::vector<std::string>& BucketNames() {
  static const std::vector<std::string> names = {
      std::string(kSelected), std::string(kFakeIp),           std::string(kFakeIp6),
      std::string(kEtag),     std::string(kSubscriptionInfo), std::string(kStorage)};
  return names;
}

Result<std::unique_ptr<BucketStore>> OpenStore(const std::filesystem::path& path) {
  return BucketStore::Open(path, BucketNames(), kLockWait);
}

// A decoded storage entry, kept in memory while making room.
struct storageEntry {
  std::string Key;
  StorageData Data;
};

// "cache.db" in the engine's home directory. The home directory setting belongs to the
// constant package; until it is linked here the working directory (the default home) serves.
std::filesystem::path CachePath() {
  return constant::GetPath().Cache();
}

}  // namespace

CacheFile::CacheFile(std::filesystem::path path, Clock now)
    : path_(std::move(path)), now_(std::move(now)) {}

CacheFile::~CacheFile() = default;

std::shared_ptr<CacheFile> CacheFile::Open(const std::filesystem::path& path, Clock now) {
  std::shared_ptr<CacheFile> cache(new CacheFile(path, std::move(now)));
  auto store = OpenStore(path);
  if (!store && Is(store.error(), ErrDamagedStore)) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) {
      Error removal = Error::New(ec.message());
      log::Warnln("[CacheFile] remove invalid cache file error: %s", removal);
      store = removal;
    } else {
      log::Infoln("[CacheFile] remove invalid cache file and create new one");
      store = OpenStore(path);
    }
  }
  if (!store) {
    log::Warnln("[CacheFile] can't open cache file: %s", store.error());
    return cache;
  }
  cache->DB = std::move(*store);
  return cache;
}

void CacheFile::Write(const std::function<Error(Txn&)>& fn, std::string_view failure_format) {
  if (!DB) return;
  if (Error err = DB->Update(fn)) log::Warnln(failure_format, path_.string(), err);
}

void CacheFile::SetSelected(std::string_view group, std::string_view selected) {
  if (!StoreSelected.load()) return;
  Write([&](Txn& txn) { return txn.Put(DB->Named(kSelected), group, selected); });
}

std::optional<std::map<std::string, std::string>> CacheFile::SelectedMap() {
  if (!StoreSelected.load() || !DB) return std::nullopt;
  std::map<std::string, std::string> out;
  DB->View([&](Txn& txn) {
    return txn.ForEach(DB->Named(kSelected), [&](std::string_view k, std::string_view v) {
      out.emplace(k, v);
      return true;
    });
  });
  return out;
}

void CacheFile::SetETagWithHash(std::string_view url, const HashType& hash, std::string_view etag,
                                TimePoint time) {
  std::string record = EncodeEtagWithHash(EtagWithHash{hash, std::string(etag), time});
  Write([&](Txn& txn) { return txn.Put(DB->Named(kEtag), url, record); });
}

EtagWithHash CacheFile::GetETagWithHash(std::string_view url) {
  EtagWithHash record;
  if (!DB) return record;
  DB->View([&](Txn& txn) {
    if (auto value = txn.Get(DB->Named(kEtag), url)) {
      (void)DecodeEtagWithHash(*value, record);  // a damaged record gives what was read
    }
    return Error();
  });
  return record;
}

void CacheFile::SetSubscriptionInfo(std::string_view name, std::string_view info) {
  Write([&](Txn& txn) { return txn.Put(DB->Named(kSubscriptionInfo), name, info); });
}

std::string CacheFile::GetSubscriptionInfo(std::string_view name) {
  std::string info;
  if (!DB) return info;
  DB->View([&](Txn& txn) {
    if (auto value = txn.Get(DB->Named(kSubscriptionInfo), name)) info = *value;
    return Error();
  });
  return info;
}

std::optional<std::string> CacheFile::GetStorage(std::string_view key) {
  if (!DB) return std::nullopt;
  std::optional<std::string> payload;
  bool damaged = false;
  Error err = DB->View([&](Txn& txn) -> Error {
    auto value = txn.Get(DB->Named(kStorage), key);
    if (!value) return {};
    auto record = DecodeStorageData(*value);
    if (!record) {
      damaged = true;
      return record.error();
    }
    payload = record->Data ? *record->Data : std::string();
    return {};
  });
  if (err) {
    log::Warnln("[CacheFile] read cache for key %s failed: %s", key, err);
    if (damaged) DeleteStorage(key);
    return std::nullopt;
  }
  return payload;
}

void CacheFile::SetStorage(std::string_view key, std::optional<std::string_view> payload) {
  if (!DB) return;
  if (key.size() > kMaxStorageKeyBytes) {
    log::Warnln("[CacheFile] skip storage for key %s: key exceeds %d bytes", key,
                kMaxStorageKeyBytes);
    return;
  }
  const size_t payload_size = payload ? payload->size() : 0;
  if (payload_size > kMaxStoragePayloadBytes) {
    log::Warnln("[CacheFile] skip storage for key %s: payload exceeds %d bytes", key,
                kMaxStoragePayloadBytes);
    return;
  }
  StorageData data;
  if (payload) data.Data = std::string(*payload);
  data.Time = now_();
  const std::string record = EncodeStorageData(data);

  Write([&](Txn& txn) -> Error {
    const Bucket bucket = DB->Named(kStorage);
    std::vector<storageEntry> others;
    std::vector<std::string> damaged;
    size_t total = 0;
    size_t count = 0;
    Error walk = txn.ForEach(bucket, [&](std::string_view k, std::string_view v) {
      auto decoded = DecodeStorageData(v);
      if (!decoded) {
        log::Warnln("[CacheFile] drop corrupted storage entry %s: %s", k, decoded.error());
        damaged.emplace_back(k);
        return true;
      }
      if (k == key) return true;  // replaced by this write: counts for nothing
      total += decoded->Data ? decoded->Data->size() : 0;
      ++count;
      others.push_back(storageEntry{std::string(k), std::move(*decoded)});
      return true;
    });
    if (walk) return walk;
    for (const auto& k : damaged) {
      if (Error err = txn.Delete(bucket, k)) return err;
    }
    std::sort(others.begin(), others.end(), [](const storageEntry& a, const storageEntry& b) {
      if (a.Data.Time != b.Data.Time) return a.Data.Time < b.Data.Time;
      return a.Key < b.Key;
    });
    for (const auto& entry : others) {
      if (payload_size + total <= kMaxStorageTotalBytes && count < kMaxStorageEntries) break;
      if (Error err = txn.Delete(bucket, entry.Key)) return err;
      log::Infoln("[CacheFile] evict storage entry %s to make room for %s", entry.Key, key);
      total -= entry.Data.Data ? entry.Data.Data->size() : 0;
      --count;
    }
    return txn.Put(bucket, key, record);
  });
}

void CacheFile::DeleteStorage(std::string_view key) {
  Write([&](Txn& txn) { return txn.Delete(DB->Named(kStorage), key); },
        "[CacheFile] delete cache from %s failed: %s");
}

FakeIpStore CacheFile::MakeFakeIpStore() {
  return FakeIpStore(shared_from_this(), std::string(kFakeIp));
}

FakeIpStore CacheFile::MakeFakeIpStore6() {
  return FakeIpStore(shared_from_this(), std::string(kFakeIp6));
}

Error CacheFile::Close() {
  DB.reset();
  return {};
}

std::shared_ptr<CacheFile> Cache() {
  // Lives until the process ends; concurrent first callers wait for the one opening.
  static const std::shared_ptr<CacheFile> instance = CacheFile::Open(CachePath());
  return instance;
}

}  // namespace tarsel::component::profile::cachefile
