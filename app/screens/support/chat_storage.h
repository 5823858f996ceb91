#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "app/storage/storage_fwd.h"

namespace nerovik::support {

// Where one conversation is kept: "support_cw.<website token>.<user key or _guest>.<suffix>",
// the contact ("session") in the secret store, the last-seen mark ("seen") and the fingerprint
// of the identity last sent ("profile") in the preferences, the message cache ("cache") in the
// blob store.
class ChatStorage {
 public:
  ChatStorage(storage::CredentialStore& credentials, storage::PreferencesStore& preferences,
              storage::BlobStore& blobs, QString websiteToken, QString userKey);

  std::string key(const char* suffix) const { return keyFor(userKey_, suffix); }

  // When a signed-in user has no conversation of his own but this installation has a guest
  // one, the guest's contact, cache and last-seen mark become the user's and the guest keys are
  // removed. The contact text in the end (none when there is none). Throws on storage failures.
  std::optional<std::string> readSessionTakingOverGuest();

  // None or empty deletes the key. Throws on storage failures.
  void writeSession(const std::optional<std::string>& stored);
  std::optional<std::string> readCache();
  void writeCache(const std::string& text);
  std::optional<std::int64_t> readSeen();
  void writeSeen(std::int64_t seconds);
  std::optional<std::string> readProfile();
  void writeProfile(const std::string& fingerprint);
  void removeProfile();

 private:
  std::string keyFor(const QString& user, const char* suffix) const;

  storage::CredentialStore& credentials_;
  storage::PreferencesStore& preferences_;
  storage::BlobStore& blobs_;
  QString websiteToken_;
  QString userKey_;
};

}  // namespace nerovik::support
