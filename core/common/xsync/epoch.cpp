#include "common/xsync/epoch.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace tarsel::common::xsync {
namespace {

// A thread's announcement: 0 outside a guard, else (epoch << 1) | 1.
struct alignas(64) ThreadRecord {
  std::atomic<uint64_t> state{0};
  std::atomic<bool> in_use{true};
  ThreadRecord* next = nullptr;  // fixed once the record is on the list
};

struct RetiredObject {
  void* object;
  void (*deleter)(void*);
  uint64_t epoch;
};

struct Domain {
  std::atomic<uint64_t> epoch{2};
  std::atomic<ThreadRecord*> records{nullptr};  // records are reused, never freed
  std::mutex orphans_mu;
  std::vector<RetiredObject> orphans;  // left behind by threads that ended
};

// Never destroyed: threads may end (and retire) after static destructors have run.
Domain& TheDomain() {
  static Domain* domain = new Domain;
  return *domain;
}

constexpr size_t kCollectEvery = 64;

// The hot path touches only trivially destructible thread-locals.
thread_local ThreadRecord* t_record = nullptr;
thread_local int t_depth = 0;

struct RetiredBag {
  // In retirement order, so epochs never decrease from front to back.
  std::deque<RetiredObject> objects;
  size_t since_collect = 0;
  bool collecting = false;
  ~RetiredBag();
};
thread_local RetiredBag t_bag;

ThreadRecord* AcquireRecord() {
  // Touching the bag registers its destructor, which hands the record back when the thread ends.
  t_bag.since_collect += 0;
  Domain& d = TheDomain();
  for (ThreadRecord* r = d.records.load(std::memory_order_acquire); r != nullptr; r = r->next) {
    bool expected = false;
    if (!r->in_use.load(std::memory_order_relaxed) &&
        r->in_use.compare_exchange_strong(expected, true)) {
      t_record = r;
      return r;
    }
  }
  auto* r = new ThreadRecord;
  ThreadRecord* head = d.records.load(std::memory_order_relaxed);
  do {
    r->next = head;
  } while (!d.records.compare_exchange_weak(head, r));
  t_record = r;
  return r;
}

// Moves the global epoch on when every thread inside a guard has seen it; returns the epoch.
uint64_t TryAdvance() {
  Domain& d = TheDomain();
  uint64_t current = d.epoch.load();
  for (ThreadRecord* r = d.records.load(std::memory_order_acquire); r != nullptr; r = r->next) {
    const uint64_t s = r->state.load();
    if ((s & 1) != 0 && (s >> 1) != current) return current;
  }
  if (d.epoch.compare_exchange_strong(current, current + 1)) return current + 1;
  return current;  // another thread moved it; `current` now holds the newer value
}

// Removes from `objects` what is old enough and returns it, so that deleters run after the
// list is consistent again (a deleter may retire more objects).
std::vector<RetiredObject> TakeExpired(std::vector<RetiredObject>& objects, uint64_t epoch) {
  std::vector<RetiredObject> expired;
  size_t kept = 0;
  for (RetiredObject& o : objects) {
    if (o.epoch + 2 <= epoch) {
      expired.push_back(o);
    } else {
      objects[kept++] = o;
    }
  }
  objects.resize(kept);
  return expired;
}

// The bag is ordered by epoch: what is old enough is a prefix, and the walk stops at the first
// object that must wait, however long the bag grew while a guard held the epoch back.
std::vector<RetiredObject> TakeExpiredPrefix(std::deque<RetiredObject>& objects, uint64_t epoch) {
  std::vector<RetiredObject> expired;
  while (!objects.empty() && objects.front().epoch + 2 <= epoch) {
    expired.push_back(objects.front());
    objects.pop_front();
  }
  return expired;
}

void RunDeleters(const std::vector<RetiredObject>& expired) {
  for (const RetiredObject& o : expired)
    o.deleter(o.object);
}

void Collect(RetiredBag& bag) {
  if (bag.collecting) return;
  bag.collecting = true;
  bag.since_collect = 0;
  const uint64_t epoch = TryAdvance();
  RunDeleters(TakeExpiredPrefix(bag.objects, epoch));
  Domain& d = TheDomain();
  std::vector<RetiredObject> orphans;
  {
    std::unique_lock lock(d.orphans_mu, std::try_to_lock);
    if (lock.owns_lock() && !d.orphans.empty()) orphans = TakeExpired(d.orphans, epoch);
  }
  RunDeleters(orphans);
  bag.collecting = false;
}

RetiredBag::~RetiredBag() {
  if (t_record == nullptr) return;
  Collect(*this);
  if (!objects.empty()) {
    Domain& d = TheDomain();
    std::lock_guard lock(d.orphans_mu);
    d.orphans.insert(d.orphans.end(), objects.begin(), objects.end());
    objects.clear();
  }
  t_record->state.store(0, std::memory_order_release);
  t_record->in_use.store(false, std::memory_order_release);
  t_record = nullptr;
}

}  // namespace

EpochGuard::EpochGuard() {
  if (t_depth++ != 0) return;
  ThreadRecord* r = t_record != nullptr ? t_record : AcquireRecord();
  // Sequentially consistent: the announcement must be visible before this thread loads any
  // pointer that a writer might unlink and retire.
  r->state.store((TheDomain().epoch.load() << 1) | 1);
}

EpochGuard::~EpochGuard() {
  if (--t_depth != 0) return;
  t_record->state.store(0, std::memory_order_release);
}

void Retire(void* object, void (*deleter)(void*)) {
  RetiredBag& bag = t_bag;
  if (t_record == nullptr) AcquireRecord();
  // Read after the object was unlinked: no guard that starts from now on can reach it.
  bag.objects.push_back({object, deleter, TheDomain().epoch.load()});
  if (++bag.since_collect >= kCollectEvery) Collect(bag);
}

void CollectRetired() {
  if (t_record == nullptr) AcquireRecord();
  Collect(t_bag);
}

}  // namespace tarsel::common::xsync
