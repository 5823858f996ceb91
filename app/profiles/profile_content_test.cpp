/*
 * Runs ProfileContent and loadProfileConfig against real files in a temporary directory, with a
 * fake secret store behind the vault and a fixed payload key. Tasks are driven to their end with
 * QCoro::waitFor, and failures are turned into text so that one comparison covers both outcomes.
 * The redownload is a local function that counts its calls and saves given bytes, so no network is
 * involved.
 */
#include "app/profiles/profile_content.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "app/profiles/profile_config.h"
#include "app/runtime/settle.h"
#include "app/shell/app_errors.h"
#include "app/storage/storage_test_support.h"
#include "platform/secretstore/fake_secret_store.h"

namespace nerovik::profiles {
namespace {

using storage::testing::filesIn;
using storage::testing::LogCapture;
using storage::testing::readFile;
using storage::testing::writeFile;

// 32 characters, the key length AES-256 needs. The fixture's payload cipher and the test that
// builds an encrypted subscription must share it.
const QByteArray kPayloadKey = "0123456789abcdefghijklmnopqrstuv";

records::Profile Profile(const std::string& id, const std::string& url) {
  records::Profile profile;
  profile.id = id;
  profile.url = url;
  return profile;
}

// The text a task answered, or the message of its failure, for one comparison.
QCoro::Task<QString> TextOrFailure(QCoro::Task<QString> task) {
  try {
    co_return co_await std::move(task);
  } catch (const std::exception& failure) {
    co_return QStringLiteral("failed: ") + QString::fromUtf8(failure.what());
  }
}

// Members are built in the order they are declared, and that order matters: the stores need the
// temporary home, the vault needs the credentials, and content_ needs the directory and the vault.
// The application object comes early because waiting for a task runs an event loop.
class ProfileContentTest : public ::testing::Test {
 protected:
  // Reads run on worker threads; a process that exits while one still winds down has the leak
  // checker report the thread's state as lost.
  ~ProfileContentTest() override { runtime::endWorkerThreads(); }

  QString Read(const records::Profile& profile) {
    return QCoro::waitFor(TextOrFailure(content_.readText(profile)));
  }
  // Reads with recovery; the redownload writes `fresh` as the profile's new file.
  QString ReadOrRedownload(const records::Profile& profile, const QByteArray& fresh,
                           bool downloadFails = false) {
    // The callback is a coroutine lambda, whose captures live in the function object and not in
    // the coroutine. This local pointer keeps them alive until waitFor returns.
    auto redownload =
        std::make_shared<std::function<QCoro::Task<records::Profile>(records::Profile)>>(
            [this, fresh, downloadFails](records::Profile p) -> QCoro::Task<records::Profile> {
              // Counted before the failure is thrown, so a failed attempt counts too.
              ++downloads_;
              if (downloadFails) throw std::runtime_error("offline");
              co_return content_.save(std::move(p), fresh);
            });
    return QCoro::waitFor(TextOrFailure(content_.readTextOrRedownload(profile, redownload)));
  }

  // QCoreApplication keeps a reference to argc, so it has to be a member that outlives app_, not a
  // temporary.
  int argc_ = 0;
  QCoreApplication app_{argc_, nullptr};
  QTemporaryDir home_;
  storage::PreferencesStore preferences_{home_.path()};
  platform::secretstore::FakeSecretStore secrets_;
  storage::CredentialStore credentials_{preferences_, secrets_};
  storage::ProfileVault vault_{credentials_};
  // Just a path at this point: the directory appears with the first save, so tests that write a
  // file directly create it first.
  QString dir_ = home_.filePath("profiles");
  ProfileContent content_{dir_, vault_, shell::SubscriptionCipher(kPayloadKey)};
  int downloads_ = 0;
};

TEST_F(ProfileContentTest, SavedBytesAreSealedOnDiskAndReadBack) {
  // The name outside ASCII shows that the text survives sealing and reading as UTF-8.
  const QByteArray plain = "proxies:\n  - {name: 线路一, type: socks5, server: 127.0.0.1}\n";
  auto profile = Profile("1700", "https://s.example/sub");
  // Set so that the false expected after the save proves a change and not merely the default.
  profile.isUpdating = true;
  const auto saved = content_.save(profile, plain);
  ASSERT_TRUE(saved.lastUpdateDate);
  EXPECT_FALSE(saved.isUpdating);

  const QByteArray onDisk = readFile(content_.filePath(profile));
  EXPECT_TRUE(onDisk.startsWith("NVV1."));
  // The server address would be visible if the file held the plain text.
  EXPECT_FALSE(onDisk.contains("127.0.0.1"));
  // Written through a temporary file that the rename took away.
  EXPECT_EQ(filesIn(dir_), QStringList{"1700.yaml"});
  // A plain text comes back trimmed, as the payload step gives every plain text.
  EXPECT_EQ(Read(profile), QString::fromUtf8(plain).trimmed());

  // A second save replaces the content.
  content_.save(profile, "proxies: []\n");
  EXPECT_EQ(Read(profile), "proxies: []");
}

TEST_F(ProfileContentTest, AnEncryptedSubscriptionIsStoredAsDownloadedAndReadDecrypted) {
  // IV then AES-256-CBC of the text, base64: the subscription service's payload form.
  const QByteArray plain = "mixed-port: 7890\n";
  QByteArray cipherText;
  {
    // A second vault over the same credentials seals while the payload key is in the secret store.
    // The key is erased before content_ saves anything, so vault_ does not pick it up as its own.
    storage::ProfileVault fixed(credentials_);
    // The vault seals with the same cipher; use it under the payload key to make the payload.
    secrets_.values["profile_vault_key"] = kPayloadKey.toBase64().toStdString();
    // mid(5) cuts off the five characters "NVV1."; the rest is base64 of the IV and the encrypted
    // text.
    cipherText = QByteArray::fromBase64(fixed.seal(plain).mid(5));
    secrets_.values.erase("profile_vault_key");
  }
  const QByteArray payload = cipherText.toBase64();
  const auto profile = Profile("enc", "https://s.example/sub");
  content_.save(profile, payload);
  const QByteArray onDisk = readFile(content_.filePath(profile));
  // Opening the seal gives back the payload, still encrypted: saving does not decrypt it.
  EXPECT_EQ(vault_.open(QString::fromUtf8(onDisk)), QString::fromLatin1(payload));
  // The final line end is kept here, whereas a plain text comes back trimmed.
  EXPECT_EQ(Read(profile), "mixed-port: 7890\n");
}

TEST_F(ProfileContentTest, UnreadableFilesAreDownloadedAgainWhenTheProfileHasAnAddress) {
  LogCapture log;
  struct Case {
    const char* name;
    std::optional<QByteArray> file;  // none: no file at all
    const char* kind;
  };
  // Sealed in a separate home with its own secret store, so the file is well formed but its key is
  // not the one vault_ holds. This stands for a profile whose key was lost.
  const QByteArray sealedElsewhere = [] {
    QTemporaryDir home;
    storage::PreferencesStore preferences(home.path());
    platform::secretstore::FakeSecretStore secrets;
    storage::CredentialStore credentials(preferences, secrets);
    return storage::ProfileVault(credentials).seal("proxies: []");
  }();
  // "blank" has bytes but nothing after trimming. "damaged" has the seal's prefix followed by
  // characters that are not base64. "bad payload" has no prefix, so it gets past the vault and
  // fails in the payload step; its 64 letters are valid base64 for 48 bytes, yet do not decrypt.
  const Case cases[] = {
      {"missing", std::nullopt, "empty file"},    {"empty", QByteArray(), "empty file"},
      {"blank", QByteArray(" \n"), "empty file"}, {"damaged", QByteArray("NVV1.@@@"), "vault"},
      {"lost key", sealedElsewhere, "vault"},     {"bad payload", QByteArray(64, 'A'), "format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto profile = Profile(c.name, "https://s.example/sub");
    // Ensures that the case without a file really starts with none.
    QFile::remove(content_.filePath(profile));
    if (c.file) {
      QDir().mkpath(dir_);
      writeFile(content_.filePath(profile), *c.file);
    }
    // The counter and the log are shared by the loop, so both start afresh for each case.
    downloads_ = 0;
    log.lines.clear();
    EXPECT_EQ(ReadOrRedownload(profile, "proxies: [fresh]\n"), "proxies: [fresh]");
    EXPECT_EQ(downloads_, 1);
    EXPECT_TRUE(log.lines.contains(
        QString("profile %1 unreadable (%2), downloading it again").arg(c.name, c.kind)))
        << log.lines.join("\n").toStdString();
  }
}

TEST_F(ProfileContentTest, WithoutAnAddressOrADownloadTheFailureReachesTheCaller) {
  QDir().mkpath(dir_);
  const auto local = Profile("local", "");
  writeFile(content_.filePath(local), "NVV1.@@@");
  // The vault's own message arrives unchanged, and the count of zero shows that no download was
  // tried for an empty address.
  EXPECT_EQ(ReadOrRedownload(local, "x"), "failed: 本地订阅文件无法读取，请刷新订阅");
  EXPECT_EQ(downloads_, 0);

  const auto remote = Profile("remote", "https://s.example/sub");
  writeFile(content_.filePath(remote), "");
  // The caller sees the download's failure, not the empty file that led to it.
  EXPECT_EQ(ReadOrRedownload(remote, "x", /*downloadFails=*/true), "failed: offline");
  EXPECT_EQ(downloads_, 1);

  // A readable file is never downloaded again.
  content_.save(remote, "proxies: []");
  // A needless download would have replaced the content with "x"; the count stays at the 1 left by
  // the failed attempt above.
  EXPECT_EQ(ReadOrRedownload(remote, "x"), "proxies: []");
  EXPECT_EQ(downloads_, 1);
}

TEST_F(ProfileContentTest, ClearingRemovesTheFileAndTheProvidersOfThatProfileOnly) {
  const auto gone = Profile("gone", "u");
  const auto kept = Profile("kept", "u");
  content_.save(gone, "a");
  content_.save(kept, "b");
  // A nested directory with a file in it, so that removing the providers has to be recursive.
  QDir().mkpath(content_.providersDir("gone") + "/proxies");
  writeFile(content_.providersDir("gone") + "/proxies/abc", "x");
  QDir().mkpath(content_.providersDir("kept"));

  QCoro::waitFor(content_.clear("gone"));
  EXPECT_FALSE(QFile::exists(content_.filePath(gone)));
  EXPECT_FALSE(QDir(content_.providersDir("gone")).exists());
  EXPECT_TRUE(QFile::exists(content_.filePath(kept)));
  EXPECT_TRUE(QDir(content_.providersDir("kept")).exists());
  // Nothing to delete is no failure.
  LogCapture log;
  // clear does not pass failures on, so the empty log is what shows that none happened.
  QCoro::waitFor(content_.clear("never"));
  EXPECT_TRUE(log.lines.isEmpty());
}

QCoro::Task<QString> ConfigOrFailure(QCoro::Task<nlohmann::ordered_json> task) {
  try {
    // dump() writes compact JSON, and ordered_json keeps the keys in the order of the YAML, so the
    // result can be compared as a string.
    const auto config = co_await std::move(task);
    co_return QString::fromStdString(config.dump());
  } catch (const std::exception& failure) {
    co_return QStringLiteral("failed: ") + QString::fromUtf8(failure.what());
  }
}

TEST_F(ProfileContentTest, ConfigurationIsReadAsMapsOnlyForAKnownProfile) {
  const auto profile =
      content_.save(Profile("cfg", ""), "mixed-port: 7890\nproxies:\n  - {name: a}\n");
  // Saving does not parse, so the unclosed list is stored without complaint and fails only when
  // the configuration is loaded.
  const auto broken = content_.save(Profile("broken", ""), "proxies: [\n");
  const std::vector<records::Profile> list{profile, broken};
  const auto load = [&](const std::string& id) {
    // A null redownload is allowed here because both saved profiles have no address, and the
    // unknown id returns before any read.
    return QCoro::waitFor(ConfigOrFailure(loadProfileConfig(content_, list, id, nullptr)));
  };
  EXPECT_EQ(load("cfg"), R"({"mixed-port":7890,"proxies":[{"name":"a"}]})");
  EXPECT_EQ(load("unknown"), "{}");
  // The message begins with the worker's name, which tells a parse failure from a failed read.
  EXPECT_TRUE(load("broken").startsWith("failed: profile-yaml: ")) << load("broken").toStdString();
}

}  // namespace
}  // namespace nerovik::profiles
