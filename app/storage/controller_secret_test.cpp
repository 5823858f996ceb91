#include "app/storage/controller_secret.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>

#include "app/storage/storage_test_support.h"
#include "platform/secretstore/fake_secret_store.h"

namespace nerovik::storage {
namespace {

using platform::secretstore::FakeSecretStore;
using testing::LogCapture;
using testing::readFile;

bool isLowerHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

class ControllerSecretTest : public ::testing::Test {
 protected:
  QTemporaryDir home;
  PreferencesStore preferences{home.path()};
  FakeSecretStore secrets;
  CredentialStore credentials{preferences, secrets};
  LogCapture log;
};

// Made once, kept in the secret store (never in the plain preferences, never logged), and the
// same for every later run; another installation gets another one.
TEST_F(ControllerSecretTest, MadeOnceKeptInTheSecretStoreAndReused) {
  const std::string first = ControllerSecret(credentials).value();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_TRUE(isLowerHex(first)) << first;
  EXPECT_EQ(secrets.values.at("controller_secret"), first);
  EXPECT_FALSE(readFile(preferences.preferencesFilePath()).contains(first.c_str()));
  for (const QString& line : log.lines)
    EXPECT_FALSE(line.contains(QString::fromStdString(first))) << line.toStdString();

  ControllerSecret cached(credentials);
  EXPECT_EQ(cached.value(), first);
  const int calls = secrets.calls;
  EXPECT_EQ(cached.value(), first);
  EXPECT_EQ(secrets.calls, calls);  // cached for the run

  QTemporaryDir otherHome;
  PreferencesStore otherPreferences{otherHome.path()};
  FakeSecretStore otherSecrets;
  CredentialStore otherCredentials{otherPreferences, otherSecrets};
  EXPECT_NE(ControllerSecret(otherCredentials).value(), first);
}

// Without the system's secret store the secret lives in memory for the run, never in a file.
TEST_F(ControllerSecretTest, WithoutTheSecretStoreTheSecretStaysInMemory) {
  secrets.failing = true;
  ControllerSecret secret(credentials);
  const std::string value = secret.value();
  EXPECT_EQ(value.size(), 64u);
  EXPECT_EQ(secret.value(), value);
  EXPECT_EQ(ControllerSecret(credentials).value(), value);
  EXPECT_FALSE(readFile(preferences.preferencesFilePath()).contains(value.c_str()));
}

}  // namespace
}  // namespace nerovik::storage
