#include "app/storage/blob_store.h"

#include <QDir>
#include <QFile>
#include <QtDebug>
#include <vector>

#include "app/shell/app_paths.h"
#include "app/storage/atomic_file.h"

namespace nerovik::storage {
namespace {

constexpr runtime::Millis kWriteDelay{600};

bool keepsCharacter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' ||
         u == '_' || u == '-';
}

std::optional<std::string> readTextFile(const QString& path) {
  QFile file(path);
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes.toStdString();
}

void deleteFile(const QString& path) {
  QFile file(path);
  if (file.exists() && !file.remove()) {
    throw std::runtime_error(("cannot delete " + path + ": " + file.errorString()).toStdString());
  }
}

// A failing operation is reported where a developer sees it and the key's queue goes on.
QCoro::Task<void> runGuarded(const std::string* key, const BlobStore::Action* action) {
  try {
    co_await (*action)();
  } catch (const std::exception& error) {
    qDebug().noquote() << QString::fromStdString("blob store: " + *key + ": " + error.what());
  }
}

QCoro::Task<void> runWriteJob(BlobStore* store, QString directory, std::string key) {
  store->writeJob(directory, key);
  co_return;
}

QCoro::Task<void> runFileDeletion(QString path) {
  deleteFile(path);
  co_return;
}

}  // namespace

std::optional<QString> cacheDirectory(const QString& homeDir) {
  if (homeDir.isEmpty()) return std::nullopt;
  const QString path = QDir(homeDir).filePath(QStringLiteral("cache"));
  if (!QDir().mkpath(path)) return std::nullopt;
  return path;
}

BlobStore::BlobStore(QString homeDir, PreferencesStore& preferences)
    : homeDir_(std::move(homeDir)), preferences_(preferences) {}

BlobStore& BlobStore::shared() {
  static BlobStore store(shell::HomeDir(), PreferencesStore::shared());
  return store;
}

std::optional<QString> BlobStore::directoryOrNone() {
  if (!directory_) directory_ = cacheDirectory(homeDir_);
  return *directory_;
}

QString BlobStore::fileFor(const QString& directory, const std::string& key) {
  QString name = QString::fromStdString(key);
  for (QChar& c : name) {
    if (!keepsCharacter(c)) c = QLatin1Char('_');
  }
  return QDir(directory).filePath(name + QStringLiteral(".json"));
}

std::optional<std::string> BlobStore::read(const std::string& key) {
  if (auto known = memoryCopies_.find(key); known != memoryCopies_.end()) return known->second;
  PreferencesFile* preferences = preferences_.instance();
  const std::optional<QString> directory = directoryOrNone();
  if (!directory) return preferences ? preferences->getString(key) : std::nullopt;

  const QString file = fileFor(*directory, key);
  std::optional<std::string> text = readTextFile(file);
  if (!text && preferences) {
    // A value from an older version, kept in the preferences: it moves into the file.
    text = preferences->getString(key);
    if (text) {
      try {
        writeFileAtomically(file, QByteArray::fromStdString(*text));
      } catch (const std::exception&) {
        // The value is answered all the same; the next write puts it into the file.
      }
      preferences->remove(key);
    }
  }
  memoryCopies_[key] = text;
  return text;
}

BlobStore::~BlobStore() {
  for (const auto& [key, timer] : pendingTimers_) {
    runtime::appClock().cancelTimer(timer);
    if (directory_ && *directory_) writeJob(**directory_, key);
  }
}

void BlobStore::write(const std::string& key, const std::string& text) {
  memoryCopies_[key] = text;
  const std::optional<QString> directory = directoryOrNone();
  if (!directory) {
    if (PreferencesFile* preferences = preferences_.instance()) preferences->setString(key, text);
    return;
  }
  cancelTimer(key);
  pendingTimers_[key] = runtime::appClock().startTimer(
      kWriteDelay, [this, dir = *directory, key] { runDelayedWrite(dir, key); });
}

QCoro::Task<void> BlobStore::remove(std::string key) {
  return removeFile(std::move(key));
}

QCoro::Task<void> BlobStore::removeFile(std::string key) {
  memoryCopies_[key] = std::nullopt;
  cancelTimer(key);
  const std::optional<QString> directory = directoryOrNone();
  if (PreferencesFile* preferences = preferences_.instance()) preferences->remove(key);
  if (!directory) co_return;
  const QString path = fileFor(*directory, key);
  // Built outside the co_await: g++ 12 destroys temporaries of a co_await expression twice.
  QCoro::Task<void> deletion = serialize(key, [path] { return runFileDeletion(path); });
  co_await deletion;
}

void BlobStore::runDelayedWrite(const QString& directory, const std::string& key) {
  pendingTimers_.erase(key);
  // Not awaited: the chain keeps the job running after this call returns.
  serialize(key, [this, directory, key] { return runWriteJob(this, directory, key); });
}

void BlobStore::writeJob(const QString& directory, const std::string& key) {
  const QString path = fileFor(directory, key);
  auto copy = memoryCopies_.find(key);
  if (copy == memoryCopies_.end() || !copy->second) {
    deleteFile(path);
  } else {
    writeFileAtomically(path, QByteArray::fromStdString(*copy->second));
  }
}

QCoro::Task<void> BlobStore::serialize(std::string key, Action action) {
  return serializeAfterPrevious(std::move(key), std::move(action));
}

QCoro::Task<void> BlobStore::serializeAfterPrevious(std::string key, Action action) {
  std::shared_ptr<runtime::SerialChain>& slot = chains_[key];
  if (!slot) slot = std::make_shared<runtime::SerialChain>();
  std::shared_ptr<runtime::SerialChain> chain = slot;
  // The starter holds plain pointers into this frame: g++ 12 copies a lambda argument of a
  // coroutine (SerialChain's) bytewise and destroys both copies, which frees owned captures twice.
  const std::string* keyInFrame = &key;
  const Action* actionInFrame = &action;
  auto guarded = [keyInFrame, actionInFrame] { return runGuarded(keyInFrame, actionInFrame); };
  co_await chain->run(std::move(guarded));
  auto found = chains_.find(key);
  if (found != chains_.end() && found->second == chain && chain->idle()) chains_.erase(found);
}

QCoro::Task<void> BlobStore::flushCaches() {
  const std::optional<QString> directory = directoryOrNone();
  if (!directory) co_return;
  std::vector<std::string> keys;
  for (const auto& [key, timer] : pendingTimers_) {
    runtime::appClock().cancelTimer(timer);
    keys.push_back(key);
  }
  pendingTimers_.clear();
  std::vector<QCoro::Task<void>> writes;
  for (const std::string& key : keys) {
    writes.push_back(
        serialize(key, [this, dir = *directory, key] { return runWriteJob(this, dir, key); }));
  }
  for (auto& write : writes)
    co_await write;
}

void BlobStore::cancelTimer(const std::string& key) {
  auto pending = pendingTimers_.find(key);
  if (pending == pendingTimers_.end()) return;
  runtime::appClock().cancelTimer(pending->second);
  pendingTimers_.erase(pending);
}

}  // namespace nerovik::storage
