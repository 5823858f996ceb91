#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

#include "app/records/profile.h"
#include "app/shell/subscription_cipher.h"
#include "app/storage/profile_vault.h"

namespace nerovik::profiles {

// A profile file that holds nothing: a write that never finished, or a file made empty by
// someone else. It is treated like a damaged file and downloaded again.
class EmptyProfileFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Downloads a profile again and writes its file (the returned record is not needed here).
using Redownload = std::shared_ptr<std::function<QCoro::Task<records::Profile>(records::Profile)>>;

// The subscription content of the profiles, one sealed file per profile in `profilesDir`.
class ProfileContent {
 public:
  // `payloadCipher` decrypts encrypted subscriptions (the build's key unless a test gives one).
  ProfileContent(QString profilesDir, storage::ProfileVault& vault,
                 shell::SubscriptionCipher payloadCipher = shell::SubscriptionCipher::payload())
      : profilesDir_(std::move(profilesDir)),
        vault_(vault),
        payloadCipher_(std::move(payloadCipher)) {}

  // Seals `bytes` (as downloaded) and replaces the profile's file through a temporary file and a
  // rename, so a crash leaves the old content or the new, never a part. Answers the profile with
  // lastUpdateDate = now and not updating.
  records::Profile save(records::Profile profile, const QByteArray& bytes);
  // The sealed form of `bytes`, made on a worker (the vault's key is taken on this thread), so
  // that a large download is sealed while it is being checked.
  QCoro::Task<QByteArray> sealOnWorker(QByteArray bytes);
  // save for bytes sealed already.
  records::Profile saveSealed(records::Profile profile, const QByteArray& sealed);

  // The profile's configuration text: the file opened by the vault, then decrypted when it holds
  // an encrypted subscription. Throws EmptyProfileFile for a missing or empty file,
  // storage::VaultOpenError for a sealed file that does not open, shell::FormatError for a
  // payload that does not decrypt.
  QCoro::Task<QString> readText(records::Profile profile);

  // readText; when that fails and the profile has an address, logs it, deletes the file,
  // downloads the profile again and reads once more (a failure now passes on).
  QCoro::Task<QString> readTextOrRedownload(records::Profile profile, Redownload redownload);

  // Deletes the profile's file and its providers directory on a worker; a failure is logged,
  // not passed on.
  QCoro::Task<> clear(std::string profileId);

  QString filePath(const records::Profile& profile) const;
  QString providersDir(const std::string& profileId) const;

 private:
  QString profilesDir_;
  storage::ProfileVault& vault_;
  shell::SubscriptionCipher payloadCipher_;
};

}  // namespace nerovik::profiles
