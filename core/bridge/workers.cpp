#include "bridge/workers.h"

#include <new>

#include "bridge/proxy_methods.h"

namespace tarsel::bridge {

namespace {

// Never destroyed: detached threads still wait on them when the process exits.
WorkerPool& MakePool(const char* name, size_t threads) {
  return *new WorkerPool(name, threads, kMaxWaitingTasks);
}

}  // namespace

WorkerPool& RequestWorkers() {
  static WorkerPool& pool = MakePool("requests", 4);
  return pool;
}

WorkerPool& LockedWorkers() {
  static WorkerPool& pool = MakePool("locked requests", 1);
  return pool;
}

WorkerPool& BackgroundWorkers() {
  static WorkerPool& pool = MakePool("background work", 8);
  return pool;
}

WorkerPool& DelayTestWorkers() {
  static WorkerPool& pool = MakePool("delay tests", kDelayTestSlots);
  return pool;
}

void RunInBackground(WorkerPool& pool, WorkerPool::Task work, const ReplyFunction& reply) {
  Error err;
  try {
    err = pool.Submit(std::move(work));
  } catch (const std::bad_alloc&) {
    err = Error::New("background work: out of memory");
  }
  if (err) reply(err.text());
}

}  // namespace tarsel::bridge
