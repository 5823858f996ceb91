#pragma once
// ARC: a key-value cache with adaptive replacement.
//
// Live entries sit on two lists: t1 for keys requested once since they were stored, t2 for
// keys requested at least twice. Entries demoted from them leave their key behind as a ghost
// on b1 or b2. A request for a ghost key shows which list was too short, and the target size
// `p` of t1 moves towards it. The cache holds at most `c` values and `2c` keys.
//
// Every entry carries an expiry time that the cache stores and returns but never acts on.
// One exclusive lock guards everything, since every read changes the lists.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace tarsel::common::arc {

struct Settings {
  int64_t size = 0;
};

struct Option {
  std::function<void(Settings&)> apply;
};

// The capacity; it must be at least 1.
inline Option WithSize(int64_t size) {
  return {[=](Settings& s) { s.size = size; }};
}

template <class K, class V, class Hash = std::hash<K>>
class ARC {
 public:
  // A capacity below 1 is refused: with it the cache would either grow without bound or have
  // to drop from an empty list.
  explicit ARC(std::initializer_list<Option> options) {
    Settings s;
    for (const Option& o : options)
      o.apply(s);
    if (s.size < 1) throw std::invalid_argument("arc: capacity must be at least 1");
    c_ = s.size;
  }

  std::pair<V, bool> Get(const K& key) {
    std::lock_guard lock(mu_);
    if (Entry* e = GetLocked(key)) return {e->value, true};
    return {V{}, false};
  }

  struct WithExpiry {
    V value{};
    std::chrono::sys_seconds expires{};
    bool found = false;
  };
  WithExpiry GetWithExpire(const K& key) {
    std::lock_guard lock(mu_);
    if (Entry* e = GetLocked(key)) {
      return {e->value, std::chrono::sys_seconds(std::chrono::seconds(e->expires)), true};
    }
    return {};
  }

  // Stores without an expiry (recorded as the Unix epoch).
  void Set(const K& key, V value) {
    std::lock_guard lock(mu_);
    SetLocked(key, std::move(value), 0);
  }

  void SetWithExpire(const K& key, V value, std::chrono::system_clock::time_point expires) {
    std::lock_guard lock(mu_);
    SetLocked(key, std::move(value),
              std::chrono::floor<std::chrono::seconds>(expires.time_since_epoch()).count());
  }

  // The number of live entries.
  int64_t Len() {
    std::lock_guard lock(mu_);
    return len_;
  }

  // Empties every list; the capacity stays.
  void Clear() {
    std::lock_guard lock(mu_);
    ClearLocked();
  }

  // The adaptation target and the list lengths, for tests and diagnostics.
  struct Shape {
    int64_t p, t1, t2, b1, b2;
  };
  Shape GetShape() {
    std::lock_guard lock(mu_);
    return {p_, Size(kT1), Size(kT2), Size(kB1), Size(kB2)};
  }

 private:
  enum ListId { kT1 = 0, kT2 = 1, kB1 = 2, kB2 = 3, kNone = 4 };

  struct Entry {
    K key;
    V value;
    ListId ll = kNone;
    typename std::list<Entry*>::iterator el;
    bool ghost = false;
    int64_t expires = 0;
  };

  int64_t Size(ListId l) const { return static_cast<int64_t>(lists_[l].size()); }

  Entry* GetLocked(const K& key) {
    auto it = cache_.find(key);
    if (it == cache_.end()) return nullptr;
    Entry* e = it->second.get();
    Req(e);
    return e->ghost ? nullptr : e;
  }

  void SetLocked(const K& key, V value, int64_t expires) {
    if (auto it = cache_.find(key); it != cache_.end()) {
      Entry* e = it->second.get();
      if (e->ghost) ++len_;
      e->value = std::move(value);
      e->ghost = false;
      e->expires = expires;
      Req(e);
      return;
    }
    ++len_;
    auto e = std::make_unique<Entry>(Entry{key, std::move(value), kNone, {}, false, expires});
    Req(e.get());
    cache_.emplace(key, std::move(e));
  }

  // One request of the algorithm.
  void Req(Entry* e) {
    switch (e->ll) {
      case kT1:
      case kT2:
        SetMRU(e, kT2);
        return;
      case kB1: {
        const int64_t step = Size(kB1) >= Size(kB2) ? 1 : Size(kB2) / Size(kB1);
        p_ = std::min(p_ + step, c_);
        Replace(e);
        SetMRU(e, kT2);
        return;
      }
      case kB2: {
        const int64_t step = Size(kB2) >= Size(kB1) ? 1 : Size(kB1) / Size(kB2);
        p_ = std::max<int64_t>(p_ - step, 0);
        Replace(e);
        SetMRU(e, kT2);
        return;
      }
      case kNone: {
        const int64_t t1b1 = Size(kT1) + Size(kB1);
        if (t1b1 == c_) {
          if (Size(kT1) < c_) {
            DelLRU(kB1);
            Replace(e);
          } else {
            DelLRU(kT1);
          }
        } else if (t1b1 < c_) {
          const int64_t total = t1b1 + Size(kT2) + Size(kB2);
          if (total >= c_) {
            if (total == 2 * c_) DelLRU(kB2);
            Replace(e);
          }
        }
        SetMRU(e, kT1);
        return;
      }
    }
  }

  // Demotes the least recently used entry of t1 or t2 to a ghost.
  void Replace(const Entry* requested) {
    const int64_t t1 = Size(kT1);
    const bool from_t1 = t1 > 0 && (t1 > p_ || (requested->ll == kB2 && t1 == p_));
    const ListId from = from_t1 ? kT1 : kT2;
    if (lists_[from].empty()) return;
    Entry* victim = lists_[from].back();
    victim->value = V{};
    if (!victim->ghost) --len_;
    victim->ghost = true;
    SetMRU(victim, from_t1 ? kB1 : kB2);
  }

  void DelLRU(ListId l) {
    if (lists_[l].empty()) return;
    Entry* victim = lists_[l].back();
    lists_[l].pop_back();
    if (!victim->ghost) --len_;
    cache_.erase(victim->key);
  }

  void SetMRU(Entry* e, ListId l) {
    if (e->ll != kNone) lists_[e->ll].erase(e->el);
    lists_[l].push_front(e);
    e->ll = l;
    e->el = lists_[l].begin();
  }

  void ClearLocked() {
    p_ = 0;
    for (auto& l : lists_)
      l.clear();
    cache_.clear();
    len_ = 0;
  }

  std::mutex mu_;
  int64_t p_ = 0;
  int64_t c_ = 0;
  std::list<Entry*> lists_[4];
  int64_t len_ = 0;
  std::unordered_map<K, std::unique_ptr<Entry>, Hash> cache_;
};

}  // namespace tarsel::common::arc
