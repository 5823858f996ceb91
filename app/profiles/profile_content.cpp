/*
 * Keeps each profile's downloaded content in a sealed file and turns it back into configuration
 * text. Writing goes through saveSealed, either straight from save or with bytes that sealOnWorker
 * prepared. Reading undoes the layers in reverse: the vault's seal first, then the subscription's
 * own encryption. readTextOrRedownload adds one recovery round on top, and clear removes what
 * belongs to a profile id.
 */
#include "app/profiles/profile_content.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/runtime/clock.h"
#include "app/runtime/worker.h"
#include "app/shell/app_errors.h"
#include "app/shell/app_log.h"
#include "app/shell/subscription_payload.h"
#include "app/storage/atomic_file.h"
#include "app/storage/profile_file.h"

namespace nerovik::profiles {
namespace {

// Names the kind of a read failure for the log line; the message may hold user text.
QString failureKind(const std::exception& failure) {
  // The kinds tested here have types of their own; what matches none of them, such as the failed
  // open in readText, is logged as "io".
  if (dynamic_cast<const EmptyProfileFile*>(&failure)) return QStringLiteral("empty file");
  if (dynamic_cast<const storage::VaultOpenError*>(&failure)) return QStringLiteral("vault");
  if (dynamic_cast<const shell::FormatError*>(&failure)) return QStringLiteral("format");
  return QStringLiteral("io");
}

// What does not exist is skipped, so clearing twice is no failure. The file goes first: if it
// cannot be deleted, the exception leaves the providers directory untouched.
void removeFiles(const QString& file, const QString& providers) {
  if (QFileInfo::exists(file) && !QFile::remove(file)) {
    throw std::runtime_error(("cannot delete " + file).toStdString());
  }
  if (QFileInfo::exists(providers) && !QDir(providers).removeRecursively()) {
    throw std::runtime_error(("cannot delete " + providers).toStdString());
  }
}

}  // namespace

QString ProfileContent::filePath(const records::Profile& profile) const {
  return storage::profilePath(profilesDir_, profile);
}

QString ProfileContent::providersDir(const std::string& profileId) const {
  return QDir(profilesDir_)
      .filePath(QStringLiteral("providers/") + QString::fromStdString(profileId));
}

records::Profile ProfileContent::save(records::Profile profile, const QByteArray& bytes) {
  return saveSealed(std::move(profile), vault_.seal(bytes));
}

// The worker works on copies of the key and the bytes and calls a function that needs no vault
// object, so it never reaches into vault_ from another thread.
QCoro::Task<QByteArray> ProfileContent::sealOnWorker(QByteArray bytes) {
  const QByteArray key = vault_.cipher();
  auto sealing = runtime::runOnWorker(QStringLiteral("seal-profile"), [key, bytes] {
    return storage::ProfileVault::sealWith(key, bytes);
  });
  co_return co_await std::move(sealing);
}

records::Profile ProfileContent::saveSealed(records::Profile profile, const QByteArray& sealed) {
  const QString path = filePath(profile);
  // The profile may live in a directory that does not exist yet, as on the first save, and the
  // write needs it.
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    throw std::runtime_error(("cannot create " + QFileInfo(path).absolutePath()).toStdString());
  }
  storage::writeFileAtomically(path, sealed);
  // On the app clock, which also decides when the content is stale.
  profile.lastUpdateDate =
      records::DateTime{runtime::appClock().now().toMSecsSinceEpoch() * 1000, false};
  // The record changes only after the write has succeeded; a failed write throws and the caller
  // gets no profile with a new date. The date above is milliseconds times 1000, so 1700000123456
  // becomes 1700000123456000 microseconds.
  profile.isUpdating = false;
  return profile;
}

QCoro::Task<QString> ProfileContent::readText(records::Profile profile) {
  QFile file(storage::profileFile(profilesDir_, profile));
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error(
        ("cannot read " + file.fileName() + ": " + file.errorString()).toStdString());
  }
  const QByteArray bytes = file.readAll();
  // No subscription is empty: an empty file is a write that never finished.
  if (bytes.trimmed().isEmpty()) throw EmptyProfileFile("profile file is empty");
  // The vault comes before the payload step because the file was sealed as downloaded: an
  // encrypted subscription is still encrypted once the seal is off.
  const QString opened = vault_.open(QString::fromUtf8(bytes));
  auto plain = shell::processSubscriptionPayload(payloadCipher_, opened);
  co_return co_await std::move(plain);
}

QCoro::Task<QString> ProfileContent::readTextOrRedownload(records::Profile profile,
                                                          Redownload redownload) {
  // Carries the failure kind out of the handler, since C++ allows no co_await inside a catch
  // block; the download therefore happens after it.
  QString kind;
  try {
    auto read = readText(profile);
    co_return co_await std::move(read);
  } catch (const std::exception& failure) {
    // Without an address there is nothing to download from, so the first failure goes to the
    // caller and the file stays as it is.
    if (profile.url.empty()) throw;
    kind = failureKind(failure);
  }
  shell::AppLog::log(QStringLiteral("profile ") + QString::fromStdString(profile.id) +
                     QStringLiteral(" unreadable (") + kind +
                     QStringLiteral("), downloading it again"));
  // Removed before the download starts, so if that fails the unreadable content is gone as well
  // and the download's own error reaches the caller.
  QFile::remove(filePath(profile));
  // `redownload` must not be null for a profile with an address. Its returned record is dropped:
  // what counts is that it has written the file at filePath(profile), which the second read opens.
  auto download = (*redownload)(profile);
  co_await std::move(download);
  auto again = readText(profile);
  co_return co_await std::move(again);
}

QCoro::Task<> ProfileContent::clear(std::string profileId) {
  // A record holding just the id is enough to find the file, which relies on storage::profilePath
  // not needing other fields of the profile.
  records::Profile named;
  named.id = profileId;
  const QString file = filePath(named);
  const QString providers = providersDir(profileId);
  try {
    // The lambda holds copies of both paths and does not use this object on the worker.
    auto removal = runtime::runOnWorker(QStringLiteral("clear-profile"),
                                        [file, providers] { removeFiles(file, providers); });
    co_await std::move(removal);
  } catch (const std::exception& failure) {
    shell::AppLog::log(QStringLiteral("clear profile files failed: ") +
                       QString::fromUtf8(failure.what()));
  }
}

}  // namespace nerovik::profiles
