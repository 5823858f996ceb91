/*
 * Runs the credential store over real preferences files in a temporary folder and a fake secret
 * store that can be made to fail. The tests plant values directly in the fake or in the plain
 * preferences, act through the store, then look at both places and at the log. The fake's call
 * counter shows when the secret store was left alone.
 */
#include "app/storage/credential_store.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/storage/storage_test_support.h"
#include "platform/secretstore/fake_secret_store.h"

namespace nerovik::storage {
namespace {

using platform::secretstore::FakeSecretStore;
using testing::LogCapture;
using testing::readFile;

// The member order is needed: preferences open in home, and store keeps references to preferences
// and secrets, so each must exist before the next and outlive it.
class CredentialStoreTest : public ::testing::Test {
 protected:
  QTemporaryDir home;
  PreferencesStore preferences{home.path()};
  FakeSecretStore secrets;
  CredentialStore store{preferences, secrets};
  LogCapture log;

  PreferencesFile& plain() { return *preferences.instance(); }
  QByteArray preferencesText() { return readFile(preferences.preferencesFilePath()); }
};

TEST_F(CredentialStoreTest, WriteReadAndEmptyWriteDeletes) {
  store.write("token-1");
  EXPECT_EQ(secrets.values, (std::map<std::string, std::string>{{"panel_auth_data", "token-1"}}));
  EXPECT_EQ(store.read(), "token-1");

  // An empty text and no value at all must act alike. Each round puts "k" in both places first, so
  // the delete has two copies to remove.
  for (const std::optional<std::string>& nothing :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    store.write("again", "k");
    ASSERT_TRUE(plain().setString("k", "legacy"));
    store.write(nothing, "k");
    EXPECT_FALSE(secrets.values.contains("k"));
    EXPECT_FALSE(plain().contains("k"));
    // read() would fall back to a plain copy if one were left, so no value here means that both
    // are gone.
    EXPECT_EQ(store.read("k"), std::nullopt);
  }
  EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(CredentialStoreTest, LegacyPlainValueMovesIntoTheSecretStore) {
  ASSERT_TRUE(plain().setString("panel_auth_data", "old-token"));
  EXPECT_EQ(store.read(), "old-token");
  EXPECT_EQ(secrets.values["panel_auth_data"], "old-token");
  EXPECT_FALSE(plain().contains("panel_auth_data"));
  // Looks at the file's text as well, since a key gone from the open preferences could still be on
  // disk.
  EXPECT_FALSE(preferencesText().contains("old-token"));
}

TEST_F(CredentialStoreTest, SecureValueWinsOverAPlainOneWhichIsRemoved) {
  secrets.values["k"] = "secure";
  ASSERT_TRUE(plain().setString("k", "plain"));
  EXPECT_EQ(store.read("k"), "secure");
  EXPECT_FALSE(plain().contains("k"));
  EXPECT_EQ(secrets.values["k"], "secure");
}

TEST_F(CredentialStoreTest, FailureSwitchesToMemoryForTheRunWithOneWarning) {
  // Stays in the fake throughout; a later read of "k" that gave this text would show that the
  // secret store had been asked.
  secrets.values["k"] = "held before";
  secrets.failing = true;
  ASSERT_TRUE(plain().setString("legacy", "plain-secret"));

  store.write("in-memory-secret", "k");
  EXPECT_TRUE(store.secureStorageUnavailable());
  EXPECT_EQ(log.lines,
            QStringList({"secure storage unavailable (SecretStoreError); credentials are kept in "
                         "memory for this session only"}));

  // From now on the secret store is not asked again, even once it works.
  secrets.failing = false;
  // Taken after the one failed write; the reads and the delete below must leave it unchanged.
  const int callsAfterFailure = secrets.calls;
  EXPECT_EQ(store.read("k"), "in-memory-secret");
  // First read of this key, after the switch: the plain value goes straight to memory and leaves
  // the preferences.
  EXPECT_EQ(store.read("legacy"), "plain-secret");
  EXPECT_FALSE(plain().contains("legacy"));
  store.write("", "k");
  // The delete reached only the memory copy, and still "held before" must not show through.
  EXPECT_EQ(store.read("k"), std::nullopt);
  EXPECT_EQ(store.read("missing"), std::nullopt);
  EXPECT_EQ(secrets.calls, callsAfterFailure);
  EXPECT_EQ(log.lines.size(), 1);

  store.write("second", "k");
  EXPECT_FALSE(preferencesText().contains("second"));
  EXPECT_FALSE(preferencesText().contains("plain-secret"));
}

TEST_F(CredentialStoreTest, FailedMigrationKeepsTheLegacyValueInMemory) {
  ASSERT_TRUE(plain().setString("k", "legacy"));
  secrets.failing = true;
  EXPECT_EQ(store.read("k"), "legacy");
  // The first read removed the plain copy, so this second answer can only come from memory.
  EXPECT_EQ(store.read("k"), "legacy");
  EXPECT_FALSE(plain().contains("k"));
  EXPECT_EQ(log.lines.size(), 1);
}

TEST(CredentialStoreWithoutPreferencesTest, UnopenablePreferencesReachTheCaller) {
  QTemporaryDir home;
  // Written before the store is built, so that the preferences cannot be parsed and instance()
  // gives null.
  testing::writeFile(home.filePath("shared_preferences.json"), "not json");
  PreferencesStore preferences(home.path());
  FakeSecretStore secrets;
  CredentialStore store(preferences, secrets);
  EXPECT_THROW(store.read(), std::runtime_error);
  EXPECT_THROW(store.write("x"), std::runtime_error);
  // The preferences are opened before the secret store is touched, so both calls end without
  // reaching it.
  EXPECT_EQ(secrets.calls, 0);
}

}  // namespace
}  // namespace nerovik::storage
