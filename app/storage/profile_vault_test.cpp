/*
 * Checks the vault from both ends: what it seals must be readable by the openssl command-line
 * tool, and what it opens may be its own output, a fixed sealed text or a plain one. The secrets
 * sit in a fake store whose values map is open to the tests, so a case can plant a key or show
 * that none was made. Cases that call OpensslOpen need the openssl program on the path.
 */
#include "app/storage/profile_vault.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <set>

#include "app/storage/storage_test_support.h"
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
  // The dot is part of the marker, so the four characters before it are not enough.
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
  // This second vault starts with an empty cache, so it can get the same key only through the
  // credential store, as a restarted app would.
  EXPECT_EQ(ProfileVault(credentials).cipher(), key);
}

TEST(ProfileVaultTest, FailedLoadIsNotCachedAndTheNextCallTriesAgain) {
  QTemporaryDir home;
  PreferencesStore preferences(home.path());
  FakeSecretStore secrets;
  CredentialStore credentials(preferences, secrets);
  secrets.values["profile_vault_key"] = "not base64 !!";
  // Both calls go to this one object; a new vault for the second call would show nothing about
  // what a failure leaves behind.
  ProfileVault vault(credentials);
  EXPECT_THROW(vault.cipher(), std::runtime_error);
  secrets.values["profile_vault_key"] = ProfileVault::newKey().toBase64().toStdString();
  EXPECT_EQ(vault.cipher().toBase64().toStdString(), secrets.values["profile_vault_key"]);
}

// The sealed form is plain AES-256-CBC: openssl's own decryption must read it back.
QByteArray OpensslOpen(const QByteArray& key, const QByteArray& sealed) {
  // Behind the five characters of the marker, the first 16 decoded bytes are the IV and the rest
  // is the cipher text.
  const QByteArray raw = QByteArray::fromBase64(sealed.mid(5));
  QProcess openssl;
  // With -K and -iv the tool takes the raw key and vector in hex and derives nothing from a
  // password.
  openssl.start("openssl", {"enc", "-d", "-aes-256-cbc", "-K", QString::fromLatin1(key.toHex()),
                            "-iv", QString::fromLatin1(raw.left(16).toHex())});
  openssl.write(raw.mid(16));
  // The tool reads until its input ends, so with an open channel it would wait until the time
  // limit.
  openssl.closeWriteChannel();
  EXPECT_TRUE(openssl.waitForFinished(10000));
  EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
  return openssl.readAllStandardOutput();
}

// Members are initialised in the order written, and preferences_, credentials_ and vault_ are each
// built from members above them, so the order must stay.
class VaultSealTest : public ::testing::Test {
 protected:
  QTemporaryDir home_;
  PreferencesStore preferences_{home_.path()};
  FakeSecretStore secrets_;
  CredentialStore credentials_{preferences_, secrets_};
  ProfileVault vault_{credentials_};
};

TEST_F(VaultSealTest, SealsWithAFreshVectorAndOpensWhatOpensslAlsoReads) {
  // 16 bytes fill a block exactly and so gain a whole block of padding, while a single byte gains
  // 15.
  for (const QByteArray& plain : {QByteArray("proxies:\n  - name: 线路一\n"), QByteArray(16, 'x'),
                                  QByteArray("a"), QByteArray(100'000, 'y')}) {
    const QByteArray sealed = vault_.seal(plain);
    ASSERT_TRUE(sealed.startsWith("NVV1.")) << sealed.left(20).toStdString();
    EXPECT_EQ(vault_.open(QString::fromUtf8(sealed)), QString::fromUtf8(plain));
    EXPECT_EQ(OpensslOpen(vault_.cipher(), sealed), plain);
    // The same bytes sealed again look different: a new vector every time.
    EXPECT_NE(vault_.seal(plain), sealed);
  }
  // The base64 part may carry surrounding blanks (an editor's final newline).
  EXPECT_EQ(vault_.open(QString::fromUtf8(vault_.seal("abc")) + "\n"), "abc");
}

// The vault's own base64 encoder must write what Qt's did, padding included, for every length.
TEST_F(VaultSealTest, SealedTextsKeepTheirFormByteForByte) {
  for (int length = 0; length < 70; ++length) {
    const QByteArray sealed = vault_.seal(QByteArray(length, 'p'));
    const QByteArray raw = QByteArray::fromBase64(sealed.mid(5));
    // At least one byte of padding is added: length 15 gives 16 + 16 = 32 and length 16 gives 16 +
    // 32 = 48. The raw sizes 32, 48 and 64 end in one, no and two "=" signs, so each base64 ending
    // occurs.
    EXPECT_EQ(raw.size(), 16 + (length / 16 + 1) * 16) << length;
    EXPECT_EQ(sealed, "NVV1." + raw.toBase64()) << length;
  }
  const QByteArray large(300'001, 'q');
  const QByteArray sealed = vault_.seal(large);
  EXPECT_EQ(sealed, "NVV1." + QByteArray::fromBase64(sealed.mid(5)).toBase64());
  EXPECT_EQ(OpensslOpen(vault_.cipher(), sealed), large);
}

// Sealed by an earlier version (openssl enc with this key and IV 64..73 hex): files already on
// disk must keep opening.
TEST_F(VaultSealTest, FilesSealedByEarlierVersionsOpen) {
  // Planted before the first open, because the vault keeps the key it has loaded.
  secrets_.values["profile_vault_key"] = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=";
  EXPECT_EQ(vault_.open(QStringLiteral(
                "NVV1.ZGVmZ2hpamtsbW5vcHFyc54JFdpuwLUIvU3WYYefRGCC/UZ8jdqFzDdDY/meffYh")),
            QStringLiteral("proxies:\n  - name: 线路一\n"));
}

TEST_F(VaultSealTest, TextsWrittenBeforeTheVaultAreReadUnchanged) {
  for (const QString& text :
       {QString("proxies: []\n"), QString(" NVV1.abc"), QString("nvv1.x"), QString("")}) {
    EXPECT_EQ(vault_.open(text), text);
  }
  EXPECT_TRUE(secrets_.values.empty()) << "an unsealed text needs no key";
}

TEST_F(VaultSealTest, SealedTextsThatDoNotOpenFailWithTheUserMessage) {
  const QString good = QString::fromUtf8(vault_.seal("proxies: []"));
  QString flipped = good;
  // The 11 plain bytes give 32 raw ones, whose base64 ends in one "=". The character before that
  // sign has two spare bits, so the one further left is changed, where all six bits are data.
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == u'A' ? u'B' : u'A';
  // Sealed with a secret store of its own, so under a key that vault_ never had.
  const QString otherKey = [] {
    QTemporaryDir home;
    PreferencesStore preferences(home.path());
    FakeSecretStore secrets;
    CredentialStore credentials(preferences, secrets);
    return QString::fromUtf8(ProfileVault(credentials).seal("proxies: []"));
  }();
  // This one decrypts under the right key; what makes it fail is that its bytes are not UTF-8.
  const QString notUtf8 = QString::fromUtf8(vault_.seal(QByteArray("\xff\xfe")));
  for (const QString& damaged :
       {QString("NVV1."), QString("NVV1.!!!!"), good.left(20), flipped, otherKey, notUtf8}) {
    testing::LogCapture log;
    try {
      vault_.open(damaged);
      ADD_FAILURE() << "opened " << damaged.toStdString();
    } catch (const VaultOpenError& error) {
      EXPECT_STREQ(error.what(), "本地订阅文件无法读取，请刷新订阅");
    }
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].startsWith("vault: cannot open profile file: "));
  }
}

TEST(ProfileVaultTest, NewKeysDiffer) {
  std::set<QByteArray> keys;
  for (int i = 0; i < 16; ++i)
    keys.insert(ProfileVault::newKey());
  // A set drops repeats, so 16 entries mean that no two keys were equal.
  EXPECT_EQ(keys.size(), 16u);
}

}  // namespace
}  // namespace nerovik::storage
