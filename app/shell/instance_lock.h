#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

#include "app/runtime/timer.h"
#include "platform/filelock/file_lock.h"

namespace nerovik::shell {

// The single-instance protocol between processes of the application: the instance that holds the
// exclusive lock on "Nerovik.lock" runs; a start with "--quit" asks it to end by creating
// "quit.request" beside the lock file, which the running instance checks for once a second.
class QuitRequestWatcher {
 public:
  using Action = std::function<QCoro::Task<>()>;
  static constexpr runtime::Millis kCheckInterval{1000};

  // The process's watcher over the application's home directory, created on first use: the
  // lock it holds must live as long as the process.
  static QuitRequestWatcher& instance();

  // `homeDir` holds the lock file; it is not created here.
  explicit QuitRequestWatcher(QString homeDir);

  QString LockFilePath() const;
  QString QuitRequestFile() const;

  // True when this process now holds the lock (kept until the process ends); false when another
  // process holds it or the file cannot be opened.
  bool AcquireInstanceLock();

  // Writes the current local time into "quit.request", replacing earlier content. Failures are
  // swallowed: the request is then lost.
  void WriteQuitRequest();

  // Deletes a "quit.request" older than this watcher (left by an earlier run); failures are
  // swallowed. A newer one was written by a "--quit" racing this start and is kept for the checks.
  void DeleteStaleQuitRequest();

  // Checks for "quit.request" once a second (app clock); a second start does nothing. A request
  // found is deleted (a failed deletion still counts it), the checks stop, and `action` runs
  // and is awaited (its failure is ignored). A tick never overlaps the one before. A request
  // older than this watcher (a stale file that could not be deleted at start) is deleted and
  // otherwise ignored, so it cannot end every start.
  void Start(Action action);
  bool IsStarted() const { return started_; }

 private:
  QCoro::Task<> Tick();

  QString homeDir_;
  QDateTime startedAt_;
  std::unique_ptr<::platform::filelock::FileLock> lock_;
  runtime::Timer timer_;
  bool started_ = false;
  bool checking_ = false;
  Action action_;
};

// The "--quit" path: when another instance holds the lock, writes the quit request; when none
// does, writes nothing. The caller ends the process afterwards in either case.
void RequestQuitOfRunningInstance(QuitRequestWatcher& watcher);

}  // namespace nerovik::shell
