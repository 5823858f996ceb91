#include "app/storage/profile_vault.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <set>

#include "platform/secretstore/fake_secret_store.h"

namespace nerovik::storage {
namespace {

using platform::secretstore::FakeSecretStore;

TEST(ProfileVaultTest, SealedOnlyWithTheExactMarkerAtTheStart) {
  EXPECT_TRUE(ProfileVault::isSealed("NVV1."));
  EXPECT_TRUE(ProfileVault::isSealed("NVV1.abc=="));
  EXPECT_FALSE(ProfileVault::isSealed("nvv1.abc"));
  EXPECT_FALSE(ProfileVault::isSealed(" NVV1.abc"));
  EXPECT_FALSE(ProfileVault::isSealed("proxies: []\n# NVV1."));
  EXPECT_FALSE(ProfileVault::isSealed("NVV1"));
}

TEST(ProfileVaultTest, KeyIsMadeOnceStoredAsBase64AndReusedByTheNextRun) {
  QTemporaryDir home;
  PreferencesStore preferences(home.path());
  FakeSecretStore secrets;
  CredentialStore credentials(preferences, secrets);

  QByteArray key = ProfileVault(credentials).cipher();
  EXPECT_EQ(key.size(), 32);
  EXPECT_EQ(QByteArray::fromStdString(secrets.values["profile_vault_key"]), key.toBase64());
  EXPECT_EQ(ProfileVault(credentials).cipher(), key);
}

TEST(ProfileVaultTest, FailedLoadIsNotCachedAndTheNextCallTriesAgain) {
  QTemporaryDir home;
  PreferencesStore preferences(home.path());
  FakeSecretStore secrets;
  CredentialStore credentials(preferences, secrets);
  secrets.values["profile_vault_key"] = "not base64 !!";
  ProfileVault vault(credentials);
  EXPECT_THROW(vault.cipher(), std::runtime_error);
  secrets.values["profile_vault_key"] = ProfileVault::newKey().toBase64().toStdString();
  EXPECT_EQ(vault.cipher().toBase64().toStdString(), secrets.values["profile_vault_key"]);
}

TEST(ProfileVaultTest, NewKeysDiffer) {
  std::set<QByteArray> keys;
  for (int i = 0; i < 16; ++i)
    keys.insert(ProfileVault::newKey());
  EXPECT_EQ(keys.size(), 16u);
}

}  // namespace
}  // namespace nerovik::storage
