#include "app/shell/instance_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <chrono>
#include <system_error>

#include "app/shell/iso_time.h"

namespace nerovik::shell {

QuitRequestWatcher::QuitRequestWatcher(QString homeDir)
    : homeDir_(std::move(homeDir)), startedAt_(QDateTime::currentDateTime()) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
}

QString QuitRequestWatcher::LockFilePath() const {
  return QDir(homeDir_).filePath("Nerovik.lock");
}

QString QuitRequestWatcher::QuitRequestFile() const {
  return QFileInfo(LockFilePath()).dir().filePath("quit.request");
}

bool QuitRequestWatcher::AcquireInstanceLock() {
  if (lock_) return true;
  std::error_code error;  // a held or unopenable lock both mean "not ours"
  lock_ = platform::filelock::Acquire(LockFilePath().toStdString(), std::chrono::milliseconds(0),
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
  QFile::remove(QuitRequestFile());
}

void QuitRequestWatcher::Start(std::function<void()> onQuit, std::chrono::milliseconds interval) {
  onQuit_ = std::move(onQuit);
  timer_.start(interval);
}

void QuitRequestWatcher::Tick() {
  QFileInfo request(QuitRequestFile());
  if (!request.exists()) return;
  const bool stale = request.lastModified() < startedAt_;
  QFile::remove(request.filePath());
  if (stale) return;
  timer_.stop();
  if (onQuit_) onQuit_();
}

void RequestQuitOfRunningInstance(QuitRequestWatcher& watcher) {
  if (watcher.AcquireInstanceLock()) return;  // nobody runs; the lock goes with this process
  watcher.WriteQuitRequest();
}

}  // namespace nerovik::shell
