#pragma once
// A bounded map that forgets its least recently used entry first, for the in-memory fake-IP
// maps. It stands in for the engine's shared LRU cache (common/lru) until that library is
// available here; the operations are the ones the fake-IP pool uses of it.
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tarsel::component::fakeip {

template <class K, class V>
class RecencyCache {
 public:
  // `size` <= 0: no bound.
  explicit RecencyCache(int size) : size_(size) {}

  // Marks the entry most recently used.
  std::optional<V> Get(const K& key) {
    std::lock_guard guard(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  void Set(const K& key, V value) {
    std::lock_guard guard(mu_);
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    order_.emplace_front(key, std::move(value));
    index_.emplace(key, order_.begin());
    if (size_ > 0 && index_.size() > static_cast<size_t>(size_)) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

  void Delete(const K& key) {
    std::lock_guard guard(mu_);
    if (auto it = index_.find(key); it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    }
  }

  // Without changing recency.
  bool Exist(const K& key) {
    std::lock_guard guard(mu_);
    return index_.count(key) != 0;
  }

  void Clear() {
    std::lock_guard guard(mu_);
    index_.clear();
    order_.clear();
  }

  // Gives `other` this cache's entries in the same recency order, replacing what it held.
  void CloneTo(RecencyCache& other) {
    if (&other == this) return;
    std::scoped_lock guard(mu_, other.mu_);
    other.order_ = order_;
    other.index_.clear();
    for (auto it = other.order_.begin(); it != other.order_.end(); ++it) {
      other.index_.emplace(it->first, it);
    }
  }

 private:
  std::mutex mu_;
  int size_;
  std::list<std::pair<K, V>> order_;  // most recent first
  std::unordered_map<K, typename std::list<std::pair<K, V>>::iterator> index_;
};

}  // namespace tarsel::component::fakeip
