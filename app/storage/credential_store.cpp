/*
 * Keeps each credential in one place at a time: the secret store while it works, otherwise a map
 * in memory. Both read and write open the preferences first, then try the secure path. An
 * exception from that path sets a flag that nothing here clears, and the same call goes on with
 * the map. On either path a plain copy in the preferences is removed once its value is held
 * elsewhere or replaced.
 */
#include "app/storage/credential_store.h"

#include <stdexcept>

#include "app/shell/app_log.h"

namespace nerovik::storage {
namespace {

bool hasText(const std::optional<std::string>& value) {
  return value.has_value() && !value->empty();
}

// The log names the kind of failure only: the system's message may quote the stored item.
QString typeName(const std::exception& error) {
  if (dynamic_cast<const platform::secretstore::SecretStoreError*>(&error)) {
    return QStringLiteral("SecretStoreError");
  }
  return QStringLiteral("Exception");
}

}  // namespace

CredentialStore::CredentialStore(PreferencesStore& preferences,
                                 platform::secretstore::SecretStore& secrets)
    : preferences_(preferences), secrets_(secrets) {}

CredentialStore& CredentialStore::shared() {
  // Declared before the store that refers to it, so it is also destroyed after it.
  static auto secrets = platform::secretstore::NewSystemSecretStore();
  static CredentialStore store(PreferencesStore::shared(), *secrets);
  return store;
}

PreferencesFile& CredentialStore::openPreferences() {
  PreferencesFile* preferences = preferences_.instance();
  if (preferences == nullptr) throw std::runtime_error("preferences store unavailable");
  return *preferences;
}

void CredentialStore::markUnavailable(const std::exception& error) {
  unavailable_ = true;
  if (unavailableLogged_) return;
  unavailableLogged_ = true;
  shell::AppLog::log(QStringLiteral("secure storage unavailable (") + typeName(error) +
                     QStringLiteral("); credentials are kept in memory for this session only"));
}

void CredentialStore::write(const std::optional<std::string>& value, const std::string& key) {
  PreferencesFile& preferences = openPreferences();
  if (!unavailable_) {
    try {
      writeSecure(value, key, preferences);
      return;
    } catch (const std::exception& error) {
      markUnavailable(error);
    }
  }
  if (hasText(value)) {
    memoryFallback_[key] = *value;
  } else {
    memoryFallback_.erase(key);
  }
  // Reached only when the secure path failed or was skipped; without it a later read could bring
  // back the old plain value.
  preferences.remove(key);
}

void CredentialStore::writeSecure(const std::optional<std::string>& value, const std::string& key,
                                  PreferencesFile& preferences) {
  if (hasText(value)) {
    secrets_.Write(key, *value);
  } else {
    secrets_.Delete(key);
  }
  memoryFallback_.erase(key);
  preferences.remove(key);
}

std::optional<std::string> CredentialStore::read(const std::string& key) {
  PreferencesFile& preferences = openPreferences();
  // Fetched before the secret store is tried, so that the value is at hand for the fallback if
  // that attempt throws.
  const std::optional<std::string> legacy = preferences.getString(key);
  if (!unavailable_) {
    try {
      return readSecure(legacy, key, preferences);
    } catch (const std::exception& error) {
      markUnavailable(error);
    }
  }
  auto remembered = memoryFallback_.find(key);
  // Memory comes before the plain copy, since it holds what this run wrote last.
  if (remembered != memoryFallback_.end()) return remembered->second;
  if (!hasText(legacy)) return std::nullopt;
  memoryFallback_[key] = *legacy;
  preferences.remove(key);
  return legacy;
}

std::optional<std::string> CredentialStore::readSecure(const std::optional<std::string>& legacy,
                                                       const std::string& key,
                                                       PreferencesFile& preferences) {
  std::optional<std::string> secure = secrets_.Read(key);
  if (hasText(secure)) {
    // The check is for presence, not text, so even an empty plain copy is cleared away.
    if (legacy.has_value()) preferences.remove(key);
    return secure;
  }
  if (hasText(legacy)) {
    // The order matters: if this throws, the plain copy is still there and read() moves the value
    // to memory instead of losing it.
    secrets_.Write(key, *legacy);
    preferences.remove(key);
  }
  return legacy;
}

}  // namespace nerovik::storage
