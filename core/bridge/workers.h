#pragma once
// The threads that run the bridge's requests and their background work, each kind in a pool
// of its own so that one kind waiting never holds up another: a burst of requests that wait
// for the bridge lock leaves the fast lock-free requests their threads, and slow downloads
// or delay tests leave both theirs.
#include <cstddef>

#include "bridge/hub.h"
#include "bridge/worker_pool.h"

namespace tarsel::bridge {

// How many tasks each pool keeps waiting before it refuses more.
inline constexpr size_t kMaxWaitingTasks = 65536;

// Requests that take no lock in their own task; they return quickly.
WorkerPool& RequestWorkers();
// Requests and background work that hold the bridge lock. The lock lets one run at a time
// anyway, so one thread serves them in arrival order and the others wait in the queue, not
// in threads of their own.
WorkerPool& LockedWorkers();
// Background work without the lock: downloads, memory queries.
WorkerPool& BackgroundWorkers();
// Delay tests: one thread per slot, so at most that many run at once and the rest wait.
WorkerPool& DelayTestWorkers();

// Runs `work` on `pool`; when it cannot be queued, replies the error's text at once.
void RunInBackground(WorkerPool& pool, WorkerPool::Task work, const ReplyFunction& reply);

}  // namespace tarsel::bridge
