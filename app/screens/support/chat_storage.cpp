/*
 * Keeps one chat's session, message cache, last-seen time and profile fingerprint under keys built
 * from the website token and the user. The session goes to the credential store, the cache to the
 * blob store, the rest to the preferences. readSessionTakingOverGuest() also moves a guest's data
 * to a user who has no session yet, so the cache and seen time can change with that call.
 */
#include "app/screens/support/chat_storage.h"

#include <stdexcept>

#include "app/storage/blob_store.h"
#include "app/storage/credential_store.h"
#include "app/storage/preferences_store.h"

namespace nerovik::support {
namespace {

// Turns an unavailable preferences file into an exception, so the callers can use the reference
// without a null check.
storage::PreferencesFile& openedPreferences(storage::PreferencesStore& store) {
  storage::PreferencesFile* file = store.instance();
  if (file == nullptr) throw std::runtime_error("preferences unavailable");
  return *file;
}

}  // namespace

ChatStorage::ChatStorage(storage::CredentialStore& credentials,
                         storage::PreferencesStore& preferences, storage::BlobStore& blobs,
                         QString websiteToken, QString userKey)
    : credentials_(credentials),
      preferences_(preferences),
      blobs_(blobs),
      websiteToken_(std::move(websiteToken)),
      userKey_(std::move(userKey)) {}

// With website token "w", an empty user and the suffix "seen", the key is
// "support_cw.w._guest.seen".
std::string ChatStorage::keyFor(const QString& user, const char* suffix) const {
  const QString who = user.isEmpty() ? QStringLiteral("_guest") : user;
  return (QStringLiteral("support_cw.") + websiteToken_ + QLatin1Char('.') + who +
          QLatin1Char('.') + QString::fromLatin1(suffix))
      .toStdString();
}

std::optional<std::string> ChatStorage::readSessionTakingOverGuest() {
  std::optional<std::string> own = credentials_.read(key("session"));
  // A session of one's own wins and leaves the guest's data alone; a guest has nothing to take
  // over.
  if (own || userKey_.isEmpty()) return own;
  const std::optional<std::string> guest = credentials_.read(keyFor({}, "session"));
  if (!guest) return std::nullopt;

  // Opened before the first write, so unavailable preferences throw while nothing has been moved
  // yet.
  storage::PreferencesFile& preferences = openedPreferences(preferences_);
  credentials_.write(guest, key("session"));
  if (const auto cache = blobs_.read(keyFor({}, "cache"))) blobs_.write(key("cache"), *cache);
  if (const auto seen = preferences.getString(keyFor({}, "seen")))
    preferences.setString(key("seen"), *seen);
  // The guest's entries go only after the copies are made. The profile is dropped without being
  // copied.
  credentials_.write(std::string(), keyFor({}, "session"));
  preferences.remove(keyFor({}, "seen"));
  preferences.remove(keyFor({}, "profile"));
  blobs_.remove(keyFor({}, "cache"));
  return guest;
}

void ChatStorage::writeSession(const std::optional<std::string>& stored) {
  credentials_.write(stored.value_or(std::string()), key("session"));
}

std::optional<std::string> ChatStorage::readCache() {
  return blobs_.read(key("cache"));
}

void ChatStorage::writeCache(const std::string& text) {
  blobs_.write(key("cache"), text);
}

std::optional<std::int64_t> ChatStorage::readSeen() {
  const auto text = openedPreferences(preferences_).getString(key("seen"));
  if (!text) return std::nullopt;
  bool ok = false;
  const qlonglong seconds = QString::fromStdString(*text).toLongLong(&ok);
  // A stored text that is not a whole number reads as never seen, not as 0.
  return ok ? std::optional<std::int64_t>(seconds) : std::nullopt;
}

void ChatStorage::writeSeen(std::int64_t seconds) {
  openedPreferences(preferences_).setString(key("seen"), std::to_string(seconds));
}

std::optional<std::string> ChatStorage::readProfile() {
  return openedPreferences(preferences_).getString(key("profile"));
}

void ChatStorage::writeProfile(const std::string& fingerprint) {
  openedPreferences(preferences_).setString(key("profile"), fingerprint);
}

void ChatStorage::removeProfile() {
  openedPreferences(preferences_).remove(key("profile"));
}

}  // namespace nerovik::support
