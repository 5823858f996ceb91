#pragma once
// Manager: the process's traffic counters (per-second rates and totals) and the table of live
// proxied connections. Counters are independent atomics; the connection table is a concurrent
// map, so relays, the ticker and the bridge never share a lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/errors/result.h"
#include "common/xsync/map.h"
#include "tunnel/statistic/snapshot.h"

namespace tarsel::tunnel::statistic {

class Tracker;
using TrackerPtr = std::shared_ptr<Tracker>;

// Reads the resident memory of process `pid` in bytes.
using MemoryReader = std::function<Result<uint64_t>(int pid)>;

class Manager {
 public:
  Manager();

  void Join(const TrackerPtr& tracker);
  void Leave(const Tracker& tracker);
  // Connections that have left since start.
  uint64_t Closed() const { return closed_.load(std::memory_order_relaxed); }
  // Null when no live connection has that id.
  TrackerPtr Get(const std::string& id) const;
  // Visits the live trackers in no fixed order until `visit` returns false.
  void Range(const std::function<bool(const TrackerPtr&)>& visit);

  void PushUploaded(int64_t n);
  void PushDownloaded(int64_t n);
  // Bytes (up, down) of the last completed second.
  std::pair<int64_t, int64_t> Now() const;
  // Bytes (up, down) since start or the last reset.
  std::pair<int64_t, int64_t> Total() const;
  void ResetStatistic();
  // Measures the memory now; a failed measurement keeps the last value.
  uint64_t Memory();
  struct Snapshot Snapshot();

  // Turns the accumulators of the second that just ended into rates (the ticker's step).
  void Tick();
  // Where Memory measures; without one the value stays 0.
  void SetMemoryReader(MemoryReader reader);

 private:
  // Weak: a removed entry lives on until the map's deferred reclamation, which may run on any
  // thread and long after the connection's io_context is gone. The tracker's owner (the relay,
  // the flow) decides when it and its connection are freed.
  common::xsync::Map<std::string, std::weak_ptr<Tracker>> connections_;
  std::atomic<int64_t> upload_temp_{0};
  std::atomic<int64_t> download_temp_{0};
  std::atomic<int64_t> upload_blip_{0};
  std::atomic<int64_t> download_blip_{0};
  std::atomic<int64_t> upload_total_{0};
  std::atomic<int64_t> download_total_{0};
  std::atomic<uint64_t> closed_{0};
  int32_t pid_;
  std::atomic<uint64_t> memory_{0};
  std::shared_ptr<const MemoryReader> memory_reader_;
};

// The process-wide manager; its 1-second ticker starts with the first use and also gives the
// memory of closed connections back to the system (MemoryRelease).
Manager& DefaultManager();

}  // namespace tarsel::tunnel::statistic
