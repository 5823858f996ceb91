#pragma once

#include <QString>
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "app/storage/preferences_store.h"
#include "platform/secretstore/secret_store.h"

namespace nerovik::storage {

// The app's secrets (panel sign-in data, the sealed subscription cache, the profile vault key)
// in the system's secret store. Values that older versions left in the plain preferences are
// moved into it when read. When the secret store fails once, the rest of the run keeps secrets
// in memory only: they are never written to a file in its place.
class CredentialStore {
 public:
  CredentialStore(PreferencesStore& preferences, platform::secretstore::SecretStore& secrets);

  // The process-wide store over the shared preferences and the system's secret store; every
  // user of credentials goes through it, so the fallback state is one for the whole run.
  static CredentialStore& shared();

  // Stores `value`; none or an empty text deletes the key. Any plain legacy copy is removed.
  // Throws when the preferences store could not be opened.
  void write(const std::optional<std::string>& value, const std::string& key = "panel_auth_data");
  // The stored value, else a legacy plain value (which moves to the secret store, or to memory
  // when that is unavailable); none when there is neither. Throws like write().
  std::optional<std::string> read(const std::string& key = "panel_auth_data");

  // Switches the run to the memory fallback; the first time, logs the failure's type.
  void markUnavailable(const std::exception& error);
  bool secureStorageUnavailable() const { return unavailable_; }

 private:
  PreferencesFile& openPreferences();
  void writeSecure(const std::optional<std::string>& value, const std::string& key,
                   PreferencesFile& preferences);
  std::optional<std::string> readSecure(const std::optional<std::string>& legacy,
                                        const std::string& key, PreferencesFile& preferences);

  PreferencesStore& preferences_;
  platform::secretstore::SecretStore& secrets_;
  bool unavailable_ = false;
  bool unavailableLogged_ = false;
  std::map<std::string, std::string> memoryFallback_;
};

}  // namespace nerovik::storage
