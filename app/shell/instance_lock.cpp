#include "app/shell/instance_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <chrono>
#include <system_error>

#include "app/shell/app_paths.h"
#include "app/shell/iso_time.h"

namespace nerovik::shell {

QuitRequestWatcher& QuitRequestWatcher::instance() {
  static auto* watcher = new QuitRequestWatcher(HomeDir());  // never destroyed: it holds the lock
  return *watcher;
}

QuitRequestWatcher::QuitRequestWatcher(QString homeDir)
    : homeDir_(std::move(homeDir)), startedAt_(QDateTime::currentDateTime()) {}

QString QuitRequestWatcher::LockFilePath() const {
  return QDir(homeDir_).filePath("Nerovik.lock");
}

QString QuitRequestWatcher::QuitRequestFile() const {
  return QFileInfo(LockFilePath()).dir().filePath("quit.request");
}

bool QuitRequestWatcher::AcquireInstanceLock() {
  if (lock_) return true;
  std::error_code error;  // a held or unopenable lock both mean "not ours"
  lock_ = ::platform::filelock::Acquire(LockFilePath().toStdString(), std::chrono::milliseconds(0),
                                        error);
  return lock_ != nullptr;
}

void QuitRequestWatcher::WriteQuitRequest() {
  QSaveFile file(QuitRequestFile());
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(LocalIsoText(QDateTime::currentDateTime()).toUtf8());
  file.commit();
}

void QuitRequestWatcher::DeleteStaleQuitRequest() {
  // A request written since this start is a "--quit" that raced it: it must still end this run.
  const QFileInfo request(QuitRequestFile());
  if (request.exists() && request.lastModified() < startedAt_) QFile::remove(request.filePath());
}

void QuitRequestWatcher::Start(Action action) {
  if (started_) return;
  started_ = true;
  action_ = std::move(action);
  timer_.startRepeating(kCheckInterval, [this] { Tick(); });
}

QCoro::Task<> QuitRequestWatcher::Tick() {
  if (checking_) co_return;
  checking_ = true;
  const QFileInfo request(QuitRequestFile());
  if (!request.exists()) {
    checking_ = false;
    co_return;
  }
  // The file's own time, not the app clock: it was written by another process.
  const bool stale = request.lastModified() < startedAt_;
  QFile::remove(request.filePath());
  if (stale) {
    checking_ = false;
    co_return;
  }
  timer_.stop();
  if (action_) {
    try {
      auto running = action_();
      co_await std::move(running);
    } catch (const std::exception&) {
      // The exit sequence logs its own failures; the watcher has done its part.
    }
  }
  checking_ = false;
}

void RequestQuitOfRunningInstance(QuitRequestWatcher& watcher) {
  if (watcher.AcquireInstanceLock()) return;  // nobody runs; the lock goes with this process
  watcher.WriteQuitRequest();
}

}  // namespace nerovik::shell
