#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/clock.h"
#include "app/runtime/serial_chain.h"
#include "app/storage/preferences_store.h"

namespace nerovik::storage {

// Caches too large for a preferences value, one text file per key in the "cache" directory of
// the home directory. Reads are answered from memory after the first one; writes reach the file
// 600 ms after the last change of a key, so a burst costs one write; the file operations of one
// key run one after another. Without a cache directory every key lives in the preferences.
class BlobStore {
 public:
  using Action = std::function<QCoro::Task<void>()>;

  BlobStore(QString homeDir, PreferencesStore& preferences);
  // Writes what still waits for its delay, so that no timer fires into a gone store.
  ~BlobStore();
  BlobStore(const BlobStore&) = delete;
  BlobStore& operator=(const BlobStore&) = delete;
  // The process-wide store in shell::HomeDir() over the shared preferences.
  static BlobStore& shared();

  // The newest text of `key`; none when it has none. A value an older version kept in the
  // preferences moves into the key's file on the first read.
  std::optional<std::string> read(const std::string& key);
  // The memory copy changes at once; the file follows 600 ms after the key's last write.
  void write(const std::string& key, const std::string& text);
  // Forgets `key` at once and completes when its file is gone.
  QCoro::Task<void> remove(std::string key);
  // Writes every delayed write now and completes when all are on disk (the exit step).
  QCoro::Task<void> flushCaches();

  // Runs `action` after the key's previous file operation; a failure is printed to the debug
  // console and does not stop the key's later operations.
  QCoro::Task<void> serialize(std::string key, Action action);

  // The cache directory, resolved at the first use and kept; none when it cannot be made.
  std::optional<QString> directoryOrNone();
  // The key's file: characters outside "A-Za-z0-9._-" become "_", then ".json".
  static QString fileFor(const QString& directory, const std::string& key);

  // What a key's delayed-write timer runs: forgets the timer and queues the key's file write.
  void runDelayedWrite(const QString& directory, const std::string& key);
  // Brings the key's file in line with its memory copy (none deletes the file).
  void writeJob(const QString& directory, const std::string& key);

  // Keys with a file operation queued or running.
  int busyKeys() const { return static_cast<int>(chains_.size()); }

 private:
  // The coroutine bodies of serialize() and remove(). g++ 12 destroys a temporary argument of a
  // coroutine twice (a lambda turned into a std::function, say), so the public functions are
  // plain ones that hand their own parameters on.
  QCoro::Task<void> serializeAfterPrevious(std::string key, Action action);
  QCoro::Task<void> removeFile(std::string key);
  void cancelTimer(const std::string& key);

  QString homeDir_;
  PreferencesStore& preferences_;
  std::optional<std::optional<QString>> directory_;
  std::map<std::string, std::optional<std::string>> memoryCopies_;
  std::map<std::string, runtime::Clock::TimerId> pendingTimers_;
  // A key's chain lives while an operation of the key is queued or running.
  std::map<std::string, std::shared_ptr<runtime::SerialChain>> chains_;
};

// The exit step: every delayed write of the shared blob store, written now.
inline QCoro::Task<void> flushCaches() {
  return BlobStore::shared().flushCaches();
}

// "cache" in the home directory, created with its parents; none when that fails.
std::optional<QString> cacheDirectory(const QString& homeDir);

}  // namespace nerovik::storage
