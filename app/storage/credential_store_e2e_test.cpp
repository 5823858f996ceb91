// The credential store against the system's real secret service: GNOME Keyring on a private
// session bus (dbus-run-session), read back independently with secret-tool; and again with no
// session bus at all, where the store must fall back to memory and leave no trace on disk.
// Each case runs again in a child process with its own environment, so the bus connection
// that libsecret caches per process is the one the case set up.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "app/storage/credential_store.h"
#include "app/storage/storage_test_support.h"

namespace nerovik::storage {
namespace {

using testing::LogCapture;

const char kRole[] = "NV_CREDENTIAL_E2E_ROLE";

QString currentTestFilter() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return QStringLiteral("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name());
}

// A clean user environment below `root`: its own home, runtime and data folders, no display.
QProcessEnvironment childEnvironment(const QString& root, const QString& role) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                           "GNOME_KEYRING_CONTROL", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    env.remove(name);
  }
  QDir().mkpath(root + "/home");
  QDir().mkpath(root + "/run");
  QFile::setPermissions(root + "/run",
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  env.insert("HOME", root + "/home");
  env.insert("XDG_RUNTIME_DIR", root + "/run");
  env.insert(kRole, role);
  return env;
}

// Runs the current test again as `program arguments... <this test> --gtest_filter=<it>`.
void runCurrentTestInChild(const QString& role, const QString& program, QStringList arguments) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  QProcess child;
  child.setProcessEnvironment(childEnvironment(root.path(), role));
  child.setProcessChannelMode(QProcess::MergedChannels);
  arguments << QFile::symLinkTarget("/proc/self/exe") << currentTestFilter();
  child.start(program, arguments);
  ASSERT_TRUE(child.waitForStarted()) << program.toStdString();
  ASSERT_TRUE(child.waitForFinished(60'000));
  const QByteArray output = child.readAll();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

QByteArray run(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(10'000);
  if (exitCode) *exitCode = process.exitCode();
  return process.readAllStandardOutput();
}

// The keyring daemon claims the secret service's bus name once it is ready to serve.
bool waitForSecretService() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QByteArray answer =
        run("dbus-send", {"--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                          "string:org.freedesktop.secrets"});
    if (answer.contains("true")) return true;
    QThread::msleep(100);
  }
  return false;
}

// The keyring's own answer, read by another program than ours.
std::optional<std::string> secretToolLookup(const std::string& key) {
  int exitCode = -1;
  QByteArray value = run("secret-tool", {"lookup", "key", QString::fromStdString(key)}, &exitCode);
  if (exitCode != 0) return std::nullopt;
  return value.toStdString();
}

// Every regular file below `dir` whose bytes contain `needle`.
QStringList filesContaining(const QString& dir, const QByteArray& needle) {
  QStringList found;
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (testing::readFile(path).contains(needle)) found << path;
  }
  return found;
}

class KeyringSession {
 public:
  KeyringSession() {
    daemon_.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    daemon_.waitForStarted();
    // An empty password would make the daemon ask for one in a prompt.
    daemon_.write("nerovik-test-password");
    daemon_.waitForBytesWritten();  // no event loop runs here to write it later
    daemon_.closeWriteChannel();
  }
  ~KeyringSession() {
    daemon_.terminate();
    if (!daemon_.waitForFinished(5'000)) daemon_.kill();
    daemon_.waitForFinished(5'000);
  }
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

 private:
  QProcess daemon_;
};

TEST(CredentialStoreKeyringE2eTest, ValuesLiveInTheKeyringAndLegacyValuesMoveThere) {
  if (qEnvironmentVariable(kRole) != "keyring") {
    runCurrentTestInChild("keyring", "dbus-run-session", {"--"});
    return;
  }
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  KeyringSession keyring;
  ASSERT_TRUE(waitForSecretService());
  LogCapture log;
  QTemporaryDir appHome(QDir::homePath() + "/app-XXXXXX");
  auto secrets = platform::secretstore::NewSystemSecretStore();
  {
    PreferencesStore preferences(appHome.path());
    ASSERT_TRUE(preferences.instance()->setString("panel_auth_data", "legacy-token-8d1f"));
    CredentialStore store(preferences, *secrets);

    EXPECT_EQ(store.read(), "legacy-token-8d1f");
    EXPECT_EQ(secretToolLookup("panel_auth_data"), "legacy-token-8d1f");
    EXPECT_FALSE(preferences.instance()->contains("panel_auth_data"));

    store.write("vault-key-3c9a", "profile_vault_key");
    EXPECT_EQ(secretToolLookup("profile_vault_key"), "vault-key-3c9a");
    store.write("vault-key-3c9b", "profile_vault_key");  // replaces, no second item
    EXPECT_EQ(secretToolLookup("profile_vault_key"), "vault-key-3c9b");
  }
  {
    // The next run: new stores, new connection to the keyring.
    PreferencesStore preferences(appHome.path());
    auto nextSecrets = platform::secretstore::NewSystemSecretStore();
    CredentialStore store(preferences, *nextSecrets);
    EXPECT_EQ(store.read("profile_vault_key"), "vault-key-3c9b");
    EXPECT_EQ(store.read(), "legacy-token-8d1f");

    store.write("", "profile_vault_key");
    EXPECT_EQ(secretToolLookup("profile_vault_key"), std::nullopt);
    EXPECT_EQ(store.read("profile_vault_key"), std::nullopt);
    EXPECT_FALSE(store.secureStorageUnavailable());
  }
  EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join("\n").toStdString();
  EXPECT_EQ(filesContaining(QDir::homePath(), "legacy-token-8d1f"), QStringList());
}

TEST(CredentialStoreKeyringE2eTest, WithoutASessionBusSecretsStayInMemoryOnly) {
  if (qEnvironmentVariable(kRole) != "nobus") {
    runCurrentTestInChild("nobus", "env", {});
    return;
  }
  LogCapture log;
  QTemporaryDir appHome(QDir::homePath() + "/app-XXXXXX");
  PreferencesStore preferences(appHome.path());
  ASSERT_TRUE(preferences.instance()->setString("panel_sub_cache_secure", "legacy-cache-77aa"));
  auto secrets = platform::secretstore::NewSystemSecretStore();
  CredentialStore store(preferences, *secrets);

  store.write("memory-token-41e0");
  EXPECT_EQ(store.read(), "memory-token-41e0");
  EXPECT_EQ(store.read("panel_sub_cache_secure"), "legacy-cache-77aa");
  store.write("memory-token-41e1");
  EXPECT_EQ(store.read(), "memory-token-41e1");

  EXPECT_TRUE(store.secureStorageUnavailable());
  EXPECT_EQ(log.lines,
            QStringList({"secure storage unavailable (SecretStoreError); credentials are kept in "
                         "memory for this session only"}));
  for (const char* secret : {"memory-token-41e", "legacy-cache-77aa"}) {
    EXPECT_EQ(filesContaining(QDir::homePath(), secret), QStringList()) << secret;
  }
  EXPECT_TRUE(QFile::exists(preferences.preferencesFilePath()));
}

}  // namespace
}  // namespace nerovik::storage
