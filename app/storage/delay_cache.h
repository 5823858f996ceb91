#pragma once

#include <qcoro/qcorotask.h>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/core_reports.h"
#include "app/runtime/serial_chain.h"
#include "app/storage/blob_store.h"

namespace nerovik::storage {

// What the delay cache and the one-line delay test need from the app's state. The state layer
// implements it; storage never sees the state itself.
class DelayState {
 public:
  virtual ~DelayState() = default;
  // The current profile id of the loaded settings; none before they are loaded.
  virtual std::optional<std::string> currentProfileId() const = 0;
  // The delay shown for a line under a test URL; none when the state has none.
  virtual std::optional<std::int64_t> delayOf(const std::string& url,
                                              const std::string& name) const = 0;
  virtual void setDelay(const records::Delay& delay) = 0;
  // The map of when each line was last tested (milliseconds since the epoch) has changed.
  virtual void publishLastTested(const std::map<std::string, std::int64_t>& lastTested) = 0;
  // Advances the lines' sort counter so that sorted lists rebuild.
  virtual void nextSortNum() = 0;
};

// The measured delays of one test URL: the end of the last full pass, and per line the delay
// with the time it was measured (both milliseconds since the epoch).
struct DelayCacheEntry {
  std::optional<std::int64_t> pass;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> lines;

  static DelayCacheEntry fromJson(const records::Json& object);
  records::Json toJson() const;
};

// The delays of the current profile's lines, kept across runs in the blob store under
// "nv.delay.cache.v1" as {"profile": id, "urls": {test URL: entry}}. It follows the current
// profile: a change of profile drops the stored delays.
class DelayCache {
 public:
  static constexpr const char* kBlobKey = "nv.delay.cache.v1";

  DelayCache(BlobStore& store, DelayState& state) : store_(store), state_(state) {}

  // Loads the current profile's delays once (again after a failed load).
  void loadFor();
  void load(const std::string& profileId);
  // Records the delays that have a value other than 0; `pass` marks a complete test pass.
  void save(const std::vector<records::Delay>& delays, bool pass = false);
  void onProfileChanged(const std::optional<std::string>& profileId);
  // Forgets every delay and completes when the stored cache is deleted.
  QCoro::Task<void> reset(const std::optional<std::string>& profileId);
  // Forgets when `name` was last tested.
  void remove(const std::string& name);
  // Copies the cached delays the state lacks into it and the measurement times into the map of
  // last test times.
  void restoreIntoState();

  const std::map<std::string, DelayCacheEntry>& entries() const { return entries_; }
  const std::map<std::string, std::int64_t>& lastTested() const { return lastTested_; }

 private:
  using Write = std::function<QCoro::Task<void>()>;
  // Runs `write` after the previous one; a failure is logged and the queue goes on.
  QCoro::Task<void> enqueueWrite(Write write);
  QCoro::Task<void> writeAfterPrevious(Write write);

  BlobStore& store_;
  DelayState& state_;
  std::optional<std::string> loadedProfile_;
  bool loadPending_ = false;  // the load of loadedProfile_ ran (or runs) and did not fail
  std::map<std::string, DelayCacheEntry> entries_;
  std::map<std::string, std::int64_t> lastTested_;
  runtime::SerialChain writes_;
};

}  // namespace nerovik::storage
