// A profile file from disk, sealed or not: its text, or the vault's clean refusal.
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "app/storage/credential_store.h"
#include "app/storage/preferences_store.h"
#include "app/storage/profile_vault.h"
#include "platform/secretstore/fake_secret_store.h"

namespace {

nerovik::storage::ProfileVault& Vault() {
  static QTemporaryDir home;
  static nerovik::storage::PreferencesStore preferences(home.path());
  static nerovik::platform::secretstore::FakeSecretStore secrets;
  static nerovik::storage::CredentialStore credentials(preferences, secrets);
  static nerovik::storage::ProfileVault vault(credentials);
  return vault;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Half the inputs go straight to the sealed path, the rest are read as they come.
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString text = QString::fromUtf8(size % 2 == 0 ? "NVV1." + bytes : bytes);
  try {
    (void)Vault().open(text);
  } catch (const nerovik::storage::VaultOpenError&) {
  }
  return 0;
}
