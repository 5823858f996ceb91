#pragma once
// LruCache: a key-value cache bounded by number of entries, by age, or both.
//
// Entries are kept in order of use; storing a new key into a full cache evicts the least
// recently used one. Ages are whole Unix seconds and there is no timer: expired entries leave
// when a read finds them or when a store sweeps the expired entries at the old end of the
// list. With stale returns, entries are never removed for age and reads hand them back with
// their past expiry, for callers that judge freshness themselves.
//
// One exclusive lock guards everything (every read reorders the list). Functions given to
// Compute and GetOrStore, and the eviction callback, run while it is held and must not use
// the same cache.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace tarsel::common::lru {

struct Settings {
  int64_t max_age = 0;   // seconds; 0 or less: no age limit
  int64_t max_size = 0;  // entries; 0 or less: no size limit
  bool update_age_on_get = false;
  bool stale_return = false;
};

struct Option {
  std::function<void(Settings&)> apply;
};

inline Option WithSize(int64_t max_size) {
  return {[=](Settings& s) { s.max_size = max_size; }};
}
inline Option WithAge(int64_t max_age_seconds) {
  return {[=](Settings& s) { s.max_age = max_age_seconds; }};
}
inline Option WithUpdateAgeOnGet() {
  return {[](Settings& s) { s.update_age_on_get = true; }};
}
inline Option WithStale(bool stale) {
  return {[=](Settings& s) { s.stale_return = stale; }};
}

// Clock is a std::chrono clock on the Unix epoch; tests substitute their own.
template <class K, class V, class Hash = std::hash<K>, class Clock = std::chrono::system_clock>
class LruCache {
 public:
  using EvictCallback = std::function<void(const K&, const V&)>;
  using TimePoint = std::chrono::time_point<Clock, std::chrono::seconds>;

  explicit LruCache(std::initializer_list<Option> options = {}) {
    for (const Option& o : options)
      o.apply(settings_);
  }

  // Called with every entry the cache removes (size, age, Delete, a removing Compute); not
  // for Clear nor for a value overwritten by a store.
  void SetEvictCallback(EvictCallback on_evict) {
    std::lock_guard lock(mu_);
    on_evict_ = std::move(on_evict);
  }

  std::pair<V, bool> Get(const K& key) {
    std::lock_guard lock(mu_);
    if (Entry* e = GetLocked(key)) return {e->value, true};
    return {V{}, false};
  }

  struct WithExpiry {
    V value{};
    TimePoint expires{};
    bool found = false;
  };
  WithExpiry GetWithExpire(const K& key) {
    std::lock_guard lock(mu_);
    if (Entry* e = GetLocked(key))
      return {e->value, TimePoint(std::chrono::seconds(e->expires)), true};
    return {};
  }

  // Whether the key is stored, expired or not; changes neither order nor age.
  bool Exist(const K& key) {
    std::lock_guard lock(mu_);
    return index_.contains(key);
  }

  // The stored value and true, or make()'s value, stored, and false.
  template <class Make>
  std::pair<V, bool> GetOrStore(const K& key, Make&& make) {
    std::lock_guard lock(mu_);
    if (Entry* e = GetLocked(key)) return {e->value, true};
    V value = make();
    SetLocked(key, value);
    return {std::move(value), false};
  }

  void Set(const K& key, V value) {
    std::lock_guard lock(mu_);
    SetLocked(key, std::move(value));
  }

  void SetWithExpire(const K& key, V value, typename Clock::time_point expires) {
    std::lock_guard lock(mu_);
    SetWithExpireLocked(key, std::move(value), UnixSeconds(expires));
  }

  // fn(const V& value, bool present) -> pair<V new_value, bool remove>. Removing yields
  // (V{}, false); otherwise the new value is stored and returned with true.
  template <class F>
  std::pair<V, bool> Compute(const K& key, F&& fn) {
    std::lock_guard lock(mu_);
    Entry* e = GetLocked(key);
    static const V kZero{};
    auto [value, remove] = e != nullptr ? fn(e->value, true) : fn(kZero, false);
    if (remove) {
      if (auto it = index_.find(key); it != index_.end()) DeleteElement(it->second);
      return {V{}, false};
    }
    V result = value;
    SetLocked(key, std::move(value));
    return {std::move(result), true};
  }

  void Delete(const K& key) {
    std::lock_guard lock(mu_);
    if (auto it = index_.find(key); it != index_.end()) DeleteElement(it->second);
  }

  void Clear() {
    std::lock_guard lock(mu_);
    index_.clear();
    list_.clear();
  }

  // Replaces the target's content by this cache's entries, in the same order, as they are:
  // not trimmed to the target's size and with expired entries kept. The target keeps its
  // settings. `target` must be another cache.
  void CloneTo(LruCache& target) {
    std::scoped_lock lock(mu_, target.mu_);
    target.index_.clear();
    target.list_.clear();
    for (const Entry& e : list_) {
      target.list_.push_back(e);
      target.index_[e.key] = std::prev(target.list_.end());
    }
  }

  size_t Len() {
    std::lock_guard lock(mu_);
    return list_.size();
  }

 private:
  struct Entry {
    K key;
    V value;
    int64_t expires;  // Unix seconds; 0 when stored without an age limit
  };
  using List = std::list<Entry>;  // front: least recently used

  static int64_t UnixSeconds(typename Clock::time_point t) {
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  }
  static int64_t Now() { return UnixSeconds(Clock::now()); }

  Entry* GetLocked(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    auto el = it->second;
    if (!settings_.stale_return && settings_.max_age > 0 && Now() >= el->expires) {
      DeleteElement(el);
      MaybeDeleteOldest();
      return nullptr;
    }
    list_.splice(list_.end(), list_, el);
    if (settings_.max_age > 0 && settings_.update_age_on_get) {
      el->expires = Now() + settings_.max_age;
    }
    return &*el;
  }

  void SetLocked(const K& key, V value) {
    const int64_t expires = settings_.max_age > 0 ? Now() + settings_.max_age : 0;
    SetWithExpireLocked(key, std::move(value), expires);
  }

  void SetWithExpireLocked(const K& key, V value, int64_t expires) {
    if (auto it = index_.find(key); it != index_.end()) {
      list_.splice(list_.end(), list_, it->second);
      it->second->value = std::move(value);
      it->second->expires = expires;
    } else {
      list_.push_back(Entry{key, std::move(value), expires});
      index_.emplace(key, std::prev(list_.end()));
      if (settings_.max_size > 0 && static_cast<int64_t>(list_.size()) > settings_.max_size) {
        DeleteElement(list_.begin());
      }
    }
    MaybeDeleteOldest();
  }

  // Sweeps expired entries from the old end; stops at the first one that has not expired.
  void MaybeDeleteOldest() {
    if (settings_.stale_return || settings_.max_age <= 0) return;
    const int64_t now = Now();
    while (!list_.empty() && list_.front().expires <= now)
      DeleteElement(list_.begin());
  }

  void DeleteElement(typename List::iterator el) {
    Entry removed = std::move(*el);
    list_.erase(el);
    index_.erase(removed.key);
    if (on_evict_) on_evict_(removed.key, removed.value);
  }

  std::mutex mu_;
  Settings settings_;
  std::unordered_map<K, typename List::iterator, Hash> index_;
  List list_;
  EvictCallback on_evict_;
};

}  // namespace tarsel::common::lru
