#pragma once
// Map: a concurrent hash map with lock-free reads.
//
// Layout: a table of root buckets, each one cache line holding a tag word, five entry slots,
// a link to an overflow bucket and a lock that guards its whole chain. A slot's tag byte is
// 0x80 | (the low 7 bits of the key's hash), so a lookup tests five slots with a few word
// operations and compares keys only where a tag matches. Entries are immutable once
// published: a new value is a new entry in the same slot.
//
// Readers (`Load`, the first look of the compute operations) take no lock and only read
// shared memory. Writers lock their chain. When a full chain needs room and the map is above
// its load factor, the table doubles; a deletion that empties a bucket may halve it. The task
// that starts a resize builds the new table and writers that meet the resize help move
// buckets (up to a limit) or wait for it; readers go on reading the old table meanwhile.
//
// Memory reclamation: replaced and deleted entries, retired tables and their overflow buckets
// are handed to the epoch collector (epoch.h) rather than deleted, because a reader may still
// be walking them. Every operation runs inside an `EpochGuard`, so nothing it reached can be
// deleted before it returns. A grow or shrink carries the same entry objects into the new
// table, so retiring the old table frees only its buckets; a clear retires the old entries
// with it. As a consequence a deleted value is destroyed a little later, on whichever thread
// collects, not inside `Delete`.
//
// The functions given to `LoadOrStoreFn` run while the chain is locked and must not use the
// same map; the function given to `Range` runs with no lock held and may.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/maphash/maphash.h"
#include "common/xsync/bucket_lock.h"
#include "common/xsync/epoch.h"

namespace tarsel::common::xsync {

namespace map_detail {

inline constexpr int kEntriesPerBucket = 5;
inline constexpr size_t kMinTableLen = 32;
inline constexpr double kLoadFactor = 0.75;
inline constexpr int64_t kMinTransferStride = 64;
inline constexpr size_t kRangeBatch = 80;
inline constexpr uint64_t kSlotTopBits = 0x0000008080808080ULL;  // top bit of slot bytes 0-4
inline constexpr uint64_t kLowBytes = 0x0101010101010101ULL;

inline uint64_t Broadcast(uint8_t b) {
  return kLowBytes * b;
}
inline uint64_t MarkZeroBytes(uint64_t w) {
  return (w - kLowBytes) & ~w & kSlotTopBits;
}
inline int FirstMarkedByteIndex(uint64_t marks) {
  return __builtin_ctzll(marks) >> 3;
}
inline uint64_t SetByte(uint64_t w, uint8_t b, int i) {
  const int shift = i * 8;
  return (w & ~(uint64_t{0xff} << shift)) | (uint64_t{b} << shift);
}
inline uint64_t H1(uint64_t h) {
  return h >> 7;
}
inline uint8_t H2(uint64_t h) {
  return static_cast<uint8_t>((h & 0x7f) | 0x80);
}

inline int64_t GrowThreshold(size_t len) {
  return static_cast<int64_t>(static_cast<double>(len) * kEntriesPerBucket * kLoadFactor);
}
inline int64_t ShrinkThreshold(size_t len) {
  return static_cast<int64_t>(len * kEntriesPerBucket / 128);
}
inline size_t StripesFor(size_t len) {
  return std::clamp<size_t>(len >> 10, 8, 32);
}

// How many tasks may help one resize besides its owner.
inline uint64_t ResizeHelperLimit() {
  static const uint64_t limit = [] {
    const int64_t cpus = static_cast<int64_t>(std::thread::hardware_concurrency());
    return static_cast<uint64_t>(std::clamp<int64_t>(cpus - 1, 1, 31));
  }();
  return limit;
}

// Control word: bits 0-4 count helpers, the rest is the resize sequence (odd while running).
inline uint64_t ResizeSeq(uint64_t ctl) {
  return ctl >> 5;
}
inline uint64_t ResizeHelpers(uint64_t ctl) {
  return ctl & 31;
}

template <class K>
uint64_t HashKey(const K& key, maphash::Seed seed) {
  if constexpr (std::is_integral_v<K>) {
    return maphash::HashUint64(static_cast<uint64_t>(key), seed);
  } else {
    return maphash::Comparable(seed, key);
  }
}

}  // namespace map_detail

// What a compute function asks for.
enum class ComputeOp { Keep = 0, Update = 1, Delete = 2 };

template <class K, class V>
class Map {
 public:
  Map() { table_.store(NewTable(map_detail::kMinTableLen, maphash::MakeSeed())); }

  ~Map() {
    // No task uses the map any more; retired tables and entries go through the collector.
    DeleteTable(table_.load(), /*with_entries=*/true);
  }

  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  // The value stored under `key`, or V{} and false.
  std::pair<V, bool> Load(const K& key) const {
    EpochGuard guard;
    const Table* t = table_.load();
    const uint64_t h = map_detail::HashKey(key, t->seed);
    if (const Entry* e = FindLockFree(t->Root(h), key, map_detail::H2(h))) return {e->value, true};
    return {V{}, false};
  }

  // Adds `key` or replaces its value.
  void Store(const K& key, V value) {
    DoCompute(
        key,
        [&](const V&, bool) {
          return std::pair{std::move(value), ComputeOp::Update};
        },
        Precheck::None);
  }

  // The present value and true, or stores `value` and returns it with false.
  std::pair<V, bool> LoadOrStore(const K& key, V value) {
    return DoCompute(
        key,
        [&](const V& old, bool loaded) {
          return loaded ? std::pair{old, ComputeOp::Keep} : std::pair{value, ComputeOp::Update};
        },
        Precheck::Hit);
  }

  // Like LoadOrStore, but the value is made by `make()`, called at most once and only when
  // the key is absent, with the key's chain locked.
  template <class Make>
  std::pair<V, bool> LoadOrStoreFn(const K& key, Make&& make) {
    return DoCompute(
        key,
        [&](const V& old, bool loaded) {
          return loaded ? std::pair{old, ComputeOp::Keep} : std::pair{V(make()), ComputeOp::Update};
        },
        Precheck::Hit);
  }

  // Removes `key`, returning its last value and true, or V{} and false.
  std::pair<V, bool> LoadAndDelete(const K& key) {
    return DoCompute(
        key,
        [](const V& old, bool) {
          return std::pair{old, ComputeOp::Delete};
        },
        Precheck::Miss);
  }

  void Delete(const K& key) { LoadAndDelete(key); }

  // Calls f(key, value) for the entries until it returns false. Every key present for the
  // whole call is visited exactly once; keys added or removed meanwhile may or may not be.
  template <class F>
  void Range(F&& f) {
    EpochGuard guard;  // keeps the table and the copied entries alive for the whole walk
    Table* t = table_.load();
    std::vector<const Entry*> batch;
    batch.reserve(map_detail::kRangeBatch);
    for (size_t i = 0; i < t->len; ++i) {
      Bucket* root = &t->buckets[i];
      {
        std::lock_guard lock(root->mu);
        for (Bucket* b = root; b != nullptr; b = b->next.load(std::memory_order_relaxed)) {
          for (auto& slot : b->entries) {
            if (const Entry* e = slot.load(std::memory_order_relaxed)) batch.push_back(e);
          }
        }
      }
      for (const Entry* e : batch) {
        if (!f(e->key, e->value)) return;
      }
      batch.clear();
    }
  }

  // The number of entries; may briefly be off while changes are in flight.
  int64_t Size() const { return SumSize(table_.load()); }

  // Replaces the table by an empty one with a new seed. Dropped when a resize is running.
  void Clear() {
    EpochGuard guard;
    Resize(table_.load(), Hint::Clear);
  }

  struct MapStats {
    size_t root_buckets = 0;
    size_t total_buckets = 0;
    int64_t size = 0;
    int64_t total_growths = 0;
    int64_t total_shrinks = 0;
  };
  // A snapshot of the table's shape, for tests and diagnostics.
  MapStats Stats() {
    EpochGuard guard;
    Table* t = table_.load();
    MapStats s;
    s.root_buckets = t->len;
    for (size_t i = 0; i < t->len; ++i) {
      std::lock_guard lock(t->buckets[i].mu);
      for (Bucket* b = &t->buckets[i]; b != nullptr; b = b->next.load())
        ++s.total_buckets;
    }
    s.size = SumSize(t);
    s.total_growths = total_growths_.load();
    s.total_shrinks = total_shrinks_.load();
    return s;
  }

 private:
  struct Entry {
    K key;
    V value;
  };

  struct alignas(64) Bucket {
    std::atomic<uint64_t> tags{0};
    std::atomic<Entry*> entries[map_detail::kEntriesPerBucket] = {};
    std::atomic<Bucket*> next{nullptr};
    BucketLock mu;  // used on root buckets only; guards the whole chain
  };

  struct alignas(64) Stripe {
    std::atomic<int64_t> c{0};
  };

  struct Table {
    size_t len;
    Bucket* buckets;
    size_t stripe_count;
    Stripe* stripes;
    maphash::Seed seed;
    Bucket* Root(uint64_t h) const { return &buckets[map_detail::H1(h) & (len - 1)]; }
  };

  enum class Precheck { None, Hit, Miss };
  enum class Hint { Grow = 0, Shrink = 1, Clear = 2 };

  // Where a key was found under the lock, and where it could go.
  struct Slot {
    Bucket* bucket = nullptr;
    int slot = -1;
    Entry* entry = nullptr;
    Bucket* free_bucket = nullptr;
    int free_slot = -1;
    Bucket* last = nullptr;
  };

  static Table* NewTable(size_t len, maphash::Seed seed) {
    auto* t = new Table;
    t->len = len;
    t->buckets = new Bucket[len];
    t->stripe_count = map_detail::StripesFor(len);
    t->stripes = new Stripe[t->stripe_count];
    t->seed = seed;
    return t;
  }

  static void DeleteTable(Table* t, bool with_entries) {
    for (size_t i = 0; i < t->len; ++i) {
      Bucket* b = &t->buckets[i];
      while (b != nullptr) {
        if (with_entries) {
          for (auto& slot : b->entries)
            delete slot.load(std::memory_order_relaxed);
        }
        Bucket* next = b->next.load(std::memory_order_relaxed);
        if (b != &t->buckets[i]) delete b;
        b = next;
      }
    }
    delete[] t->buckets;
    delete[] t->stripes;
    delete t;
  }
  static void DeleteTableOnly(void* t) { DeleteTable(static_cast<Table*>(t), false); }
  static void DeleteTableAndEntries(void* t) { DeleteTable(static_cast<Table*>(t), true); }

  static const Entry* FindLockFree(const Bucket* b, const K& key, uint8_t tag) {
    for (; b != nullptr; b = b->next.load()) {
      const uint64_t tags = b->tags.load();
      for (uint64_t m = map_detail::MarkZeroBytes(tags ^ map_detail::Broadcast(tag)); m != 0;
           m &= m - 1) {
        const Entry* e = b->entries[map_detail::FirstMarkedByteIndex(m)].load();
        if (e != nullptr && e->key == key) return e;
      }
    }
    return nullptr;
  }

  static Slot FindLocked(Bucket* root, const K& key, uint8_t tag) {
    Slot s;
    for (Bucket* b = root; b != nullptr; b = b->next.load(std::memory_order_relaxed)) {
      const uint64_t tags = b->tags.load(std::memory_order_relaxed);
      if (s.free_bucket == nullptr) {
        if (const uint64_t empty = ~tags & map_detail::kSlotTopBits; empty != 0) {
          s.free_bucket = b;
          s.free_slot = map_detail::FirstMarkedByteIndex(empty);
        }
      }
      for (uint64_t m = map_detail::MarkZeroBytes(tags ^ map_detail::Broadcast(tag)); m != 0;
           m &= m - 1) {
        const int i = map_detail::FirstMarkedByteIndex(m);
        Entry* e = b->entries[i].load(std::memory_order_relaxed);
        if (e != nullptr && e->key == key) {
          s.bucket = b;
          s.slot = i;
          s.entry = e;
          return s;
        }
      }
      s.last = b;
    }
    return s;
  }

  // Publishes a new entry into the free slot found, or into a new overflow bucket. The tag
  // goes first: a reader that meets the tag with a null entry skips the slot.
  static void Insert(const Slot& s, uint8_t tag, Entry* e) {
    if (s.free_bucket != nullptr) {
      const uint64_t tags = s.free_bucket->tags.load(std::memory_order_relaxed);
      s.free_bucket->tags.store(map_detail::SetByte(tags, tag, s.free_slot));
      s.free_bucket->entries[s.free_slot].store(e);
      return;
    }
    auto* b = new Bucket;
    b->tags.store(tag, std::memory_order_relaxed);
    b->entries[0].store(e, std::memory_order_relaxed);
    s.last->next.store(b);  // the bucket is complete before it becomes reachable
  }

  // With the root locked: true (and unlocked) when a resize runs or the table was replaced.
  bool MustRetry(Table* t, std::unique_lock<BucketLock>& lock) {
    const uint64_t ctl = resize_ctl_.load();
    if ((map_detail::ResizeSeq(ctl) & 1) != 0) {
      lock.unlock();
      HelpResize(map_detail::ResizeSeq(ctl));
      return true;
    }
    if (table_.load() != t) {
      lock.unlock();
      return true;
    }
    return false;
  }

  // fn(const V& old, bool loaded) -> pair<V, ComputeOp>, called at most once, chain locked.
  template <class F>
  std::pair<V, bool> DoCompute(const K& key, F&& fn, Precheck precheck) {
    EpochGuard guard;
    for (;;) {
      Table* t = table_.load();
      const uint64_t h = map_detail::HashKey(key, t->seed);
      const uint8_t tag = map_detail::H2(h);
      Bucket* root = t->Root(h);
      if (precheck != Precheck::None) {
        const Entry* e = FindLockFree(root, key, tag);
        if (e != nullptr && precheck == Precheck::Hit) return {e->value, true};
        if (e == nullptr && precheck == Precheck::Miss) return {V{}, false};
      }
      std::unique_lock lock(root->mu);
      if (MustRetry(t, lock)) continue;
      const Slot s = FindLocked(root, key, tag);
      if (s.entry != nullptr) {
        auto [value, op] = fn(s.entry->value, true);
        V old = s.entry->value;
        switch (op) {
          case ComputeOp::Keep:
            return {std::move(old), true};
          case ComputeOp::Update:
            s.bucket->entries[s.slot].store(new Entry{key, std::move(value)});
            lock.unlock();
            Retire(s.entry);
            return {std::move(old), true};
          case ComputeOp::Delete: {
            const uint64_t tags =
                map_detail::SetByte(s.bucket->tags.load(std::memory_order_relaxed), 0, s.slot);
            s.bucket->tags.store(tags);
            s.bucket->entries[s.slot].store(nullptr);
            lock.unlock();
            Retire(s.entry);
            AddSize(t, h, -1);
            if (tags == 0) Resize(t, Hint::Shrink);
            return {std::move(old), true};
          }
        }
      }
      if (s.free_bucket == nullptr && SumSize(t) > map_detail::GrowThreshold(t->len)) {
        lock.unlock();
        Resize(t, Hint::Grow);
        continue;
      }
      static const V kZero{};
      auto [value, op] = fn(kZero, false);
      if (op != ComputeOp::Update) return {V{}, false};
      V result = value;
      Insert(s, tag, new Entry{key, std::move(value)});
      lock.unlock();
      AddSize(t, h, 1);
      return {std::move(result), false};
    }
  }

  static void AddSize(Table* t, uint64_t h, int64_t delta) {
    const size_t index = map_detail::H1(h) & (t->len - 1);
    t->stripes[index & (t->stripe_count - 1)].c.fetch_add(delta);
  }

  static int64_t SumSize(const Table* t) {
    int64_t sum = 0;
    for (size_t i = 0; i < t->stripe_count; ++i)
      sum += t->stripes[i].c.load();
    return sum;
  }

  void Resize(Table* known, Hint hint) {
    if (hint == Hint::Shrink && (known->len == map_detail::kMinTableLen ||
                                 SumSize(known) > map_detail::ShrinkThreshold(known->len))) {
      return;
    }
    const uint64_t q = map_detail::ResizeSeq(resize_ctl_.load());
    uint64_t idle = q << 5;
    if ((q & 1) != 0 || !resize_ctl_.compare_exchange_strong(idle, (q + 1) << 5)) {
      HelpResize(q);  // a resize is running: this request is dropped
      return;
    }
    Table* t = table_.load();
    Table* next = nullptr;
    switch (hint) {
      case Hint::Grow:
        total_growths_.fetch_add(1);
        next = NewTable(t->len * 2, t->seed);
        break;
      case Hint::Shrink:
        if (t->len <= map_detail::kMinTableLen ||
            SumSize(t) > map_detail::ShrinkThreshold(t->len)) {
          EndResize(q);
          return;
        }
        total_shrinks_.fetch_add(1);
        next = NewTable(t->len / 2, t->seed);
        break;
      case Hint::Clear:
        next = NewTable(map_detail::kMinTableLen, maphash::MakeSeed());
        break;
      default:
        std::fprintf(stderr, "unexpected resize hint: %d\n", static_cast<int>(hint));
        std::abort();
    }
    if (hint != Hint::Clear) {
      resize_idx_.store(0);
      next_table_.store(next);
      Transfer(t, next);
    }
    while (map_detail::ResizeHelpers(resize_ctl_.load()) != 0)
      std::this_thread::yield();
    table_.store(next);
    next_table_.store(nullptr);
    EndResize(q);
    // After a clear, writers that locked a chain of the old table before the clear began may
    // still finish into it; their entries go with the old table once their guards have ended.
    Retire(static_cast<void*>(t), hint == Hint::Clear ? &DeleteTableAndEntries : &DeleteTableOnly);
  }

  void EndResize(uint64_t q) {
    std::lock_guard lock(resize_mu_);
    uint64_t running = (q + 1) << 5;
    while (!resize_ctl_.compare_exchange_weak(running, (q + 2) << 5)) {
      running = (q + 1) << 5;  // a late helper is still counted; it leaves without work
      std::this_thread::yield();
    }
    resize_cond_.notify_all();
  }

  void HelpResize(uint64_t seq) {
    for (;;) {
      Table* t = table_.load();
      Table* next = next_table_.load();
      uint64_t ctl = resize_ctl_.load();
      if (map_detail::ResizeSeq(ctl) != seq) return;
      if (next == nullptr || next == t) {
        std::this_thread::yield();
        continue;
      }
      ctl = resize_ctl_.load();
      while (map_detail::ResizeSeq(ctl) == seq &&
             map_detail::ResizeHelpers(ctl) < map_detail::ResizeHelperLimit()) {
        if (resize_ctl_.compare_exchange_weak(ctl, ctl + 1)) {
          Transfer(t, next);
          resize_ctl_.fetch_sub(1);
          break;
        }
      }
      WaitForResize();
      return;
    }
  }

  void WaitForResize() {
    std::unique_lock lock(resize_mu_);
    resize_cond_.wait(lock, [&] { return (map_detail::ResizeSeq(resize_ctl_.load()) & 1) == 0; });
  }

  // Moves claimed ranges of buckets until none is left. Each new bucket is fed by exactly one
  // claimed index, so the private new table needs no locks.
  void Transfer(Table* from, Table* to) {
    const int64_t span = static_cast<int64_t>(std::min(from->len, to->len));
    const int64_t stride =
        std::max<int64_t>(map_detail::kMinTransferStride,
                          static_cast<int64_t>((from->len >> 3) / map_detail::ResizeHelperLimit()));
    for (;;) {
      int64_t end = resize_idx_.fetch_add(stride) + stride;
      const int64_t start = std::max<int64_t>(0, end - stride);
      if (start >= span) return;
      end = std::min(end, span);
      int64_t moved = 0;
      for (int64_t i = start; i < end; ++i) {
        for (int64_t j = i; j < static_cast<int64_t>(from->len); j += span) {
          moved += TransferBucket(&from->buckets[j], to);
        }
      }
      to->stripes[static_cast<size_t>(start) & (to->stripe_count - 1)].c.fetch_add(moved);
    }
  }

  static int64_t TransferBucket(Bucket* root, Table* to) {
    std::lock_guard lock(root->mu);
    int64_t moved = 0;
    for (Bucket* b = root; b != nullptr; b = b->next.load(std::memory_order_relaxed)) {
      for (auto& slot : b->entries) {
        Entry* e = slot.load(std::memory_order_relaxed);
        if (e == nullptr) continue;
        const uint64_t h = map_detail::HashKey(e->key, to->seed);
        AppendToBucket(map_detail::H2(h), e, to->Root(h));
        ++moved;
      }
    }
    return moved;
  }

  static void AppendToBucket(uint8_t tag, Entry* e, Bucket* root) {
    Bucket* last = root;
    for (Bucket* b = root; b != nullptr; b = b->next.load(std::memory_order_relaxed)) {
      for (int i = 0; i < map_detail::kEntriesPerBucket; ++i) {
        if (b->entries[i].load(std::memory_order_relaxed) == nullptr) {
          const uint64_t tags = b->tags.load(std::memory_order_relaxed);
          b->tags.store(map_detail::SetByte(tags, tag, i), std::memory_order_relaxed);
          b->entries[i].store(e, std::memory_order_relaxed);
          return;
        }
      }
      last = b;
    }
    auto* b = new Bucket;
    b->tags.store(tag, std::memory_order_relaxed);
    b->entries[0].store(e, std::memory_order_relaxed);
    last->next.store(b, std::memory_order_relaxed);
  }

  std::atomic<int64_t> total_growths_{0};
  std::atomic<int64_t> total_shrinks_{0};
  std::atomic<Table*> table_{nullptr};
  std::atomic<Table*> next_table_{nullptr};
  std::atomic<uint64_t> resize_ctl_{0};
  std::mutex resize_mu_;
  std::condition_variable resize_cond_;
  std::atomic<int64_t> resize_idx_{0};
};

}  // namespace tarsel::common::xsync
