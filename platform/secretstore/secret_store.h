#pragma once
// The operating system's store for secrets: small texts by key, kept encrypted by the system and
// readable only by the signed-in user.
//
// Linux: the Secret Service over the session bus (libsecret; GNOME Keyring, KWallet).
// Windows: the Credential Manager, one generic credential per key named "Nerovik/<key>".
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace nerovik::platform::secretstore {

// The store could not be reached or refused the call. The text names the system's reason and
// never the secret.
class SecretStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The value under `key`; none when the store holds nothing under it. Throws SecretStoreError.
  virtual std::optional<std::string> Read(const std::string& key) = 0;
  // Replaces the value under `key`. Throws SecretStoreError.
  virtual void Write(const std::string& key, const std::string& value) = 0;
  // Removes `key`; removing a missing key succeeds. Throws SecretStoreError.
  virtual void Delete(const std::string& key) = 0;
};

// The store of the system the process runs on. Creating it contacts nothing: the first call
// finds out whether the store is there.
std::unique_ptr<SecretStore> NewSystemSecretStore();

}  // namespace nerovik::platform::secretstore
