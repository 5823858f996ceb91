#pragma once
// Epoch-based reclamation of memory that lock-free readers may still be reading.
//
// A reader wraps its lock-free walk in an `EpochGuard`. A writer that unlinks an object hands
// it to `Retire` instead of deleting it. Every guard announces, in a slot of its own thread,
// the global epoch it saw when it started; the global epoch moves on by one only when every
// thread inside a guard has announced the current one. An object retired at epoch r is
// deleted once the global epoch reaches r + 2: by then every guard that could have reached it
// before it was unlinked has ended. Readers never wait and write only their own thread's
// slot, so they do not contend; a guard that stays open long only delays deletions.
//
// Deleters run later, on whichever thread collects, outside every map lock.
namespace tarsel::common::xsync {

class EpochGuard {
 public:
  EpochGuard();
  ~EpochGuard();
  EpochGuard(const EpochGuard&) = delete;
  EpochGuard& operator=(const EpochGuard&) = delete;
};

// Hands an unlinked object to the collector; `deleter(object)` runs once no guard can still
// reach it.
void Retire(void* object, void (*deleter)(void*));

template <class T>
void Retire(T* object) {
  Retire(object, [](void* p) { delete static_cast<T*>(p); });
}

// Deletes what can be deleted now from this thread's retired objects. The collector also runs
// by itself every few retirements; tests call this to observe deferred deletion.
void CollectRetired();

}  // namespace tarsel::common::xsync
