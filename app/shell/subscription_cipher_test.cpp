#include "app/shell/subscription_cipher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include "app/runtime/settle.h"
#include "app/shell/app_errors.h"
#include "app/shell/payload_key.h"
#include "app/shell/subscription_payload.h"

namespace nerovik::shell {
namespace {

const QByteArray kIv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");

// Encrypts with the openssl command line: IV + AES-CBC cipher text, in base64 on one line.
// `pad` false leaves the padding to the caller's plain text.
QString OpensslPayload(const QByteArray& key, const QByteArray& plain, bool pad = true) {
  QProcess openssl;
  QStringList args{"enc", QString("-aes-%1-cbc").arg(key.size() * 8),
                   "-K",  QString::fromLatin1(key.toHex()),
                   "-iv", QString::fromLatin1(kIv.toHex())};
  if (!pad) args << "-nopad";
  openssl.start("openssl", args);
  openssl.write(plain);
  openssl.closeWriteChannel();
  EXPECT_TRUE(openssl.waitForFinished(10000));
  EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
  return QString::fromLatin1((kIv + openssl.readAllStandardOutput()).toBase64());
}

QString DecryptMessage(const SubscriptionCipher& cipher, const QString& text) {
  try {
    return cipher.decryptOrPass(text);
  } catch (const FormatError& error) {
    return QString::fromUtf8(error.what());
  }
}

const QString kRefused = QString::fromUtf8(kPayloadDecryptFailed);

TEST(SubscriptionCipherTest, DecryptsOpensslVectorsOfEveryKeySize) {
  const QByteArray plain = "proxies:\n  - name: 线路一\n    server: a.example\n";
  for (const QByteArray& key :
       {QByteArray("0123456789abcdef"), QByteArray("0123456789abcdefghijklmn"),
        QByteArray("0123456789abcdefghijklmnopqrstuv")}) {
    const QString payload = OpensslPayload(key, plain);
    const SubscriptionCipher cipher(key);
    ASSERT_TRUE(SubscriptionCipher::looksEncrypted(payload));
    EXPECT_EQ(cipher.decrypt(payload), QString::fromUtf8(plain)) << key.size();
    // White space inside the base64 text does not matter to the decryption; around it the text
    // is trimmed.
    EXPECT_EQ(cipher.decrypt(payload.left(10) + " \t\n" + payload.mid(10)),
              QString::fromUtf8(plain));
    EXPECT_EQ(cipher.decryptOrPass("  " + payload + "\n"), QString::fromUtf8(plain));
    // Another key of the same size does not decrypt it.
    QByteArray other = key;
    other[0] = 'X';
    EXPECT_EQ(DecryptMessage(SubscriptionCipher(other), payload), kRefused);
  }
}

TEST(SubscriptionCipherTest, RefusesWhatDoesNotDecryptToText) {
  const QByteArray key("0123456789abcdef");
  const SubscriptionCipher cipher(key);
  struct Case {
    const char* name;
    QString payload;
  };
  const Case cases[] = {
      {"only an IV", QString::fromLatin1(kIv.toBase64())},
      {"IV and a partial block", QString::fromLatin1((kIv + "x").toBase64())},
      {"bad padding", OpensslPayload(key, QByteArray(15, 'a') + '\0', false)},
      {"padding beyond the block", OpensslPayload(key, QByteArray(15, 'a') + '\x11', false)},
      {"not UTF-8", OpensslPayload(key, "name: \xff\xfe\x80")},
      {"blank", OpensslPayload(key, " \n\t ")},
      {"base64 with a stray =", "QUJD=RUZH" + QString::fromLatin1(kIv.toBase64())},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SubscriptionCipher::looksEncrypted(c.payload)) << c.name;
    EXPECT_EQ(DecryptMessage(cipher, c.payload), kRefused) << c.name;
  }
}

TEST(SubscriptionCipherTest, PlainTextsPassTrimmed) {
  struct Case {
    const char* text;
    bool encrypted;
  };
  const Case cases[] = {
      {"", false},           {"{\"a\":1}", false},   {"[1]", false},       {"#comment", false},
      {"proxies:[]", false}, {"abcd\nefgh", false},  {"rules:x", false},   {"abc def", false},
      {"QUJD-RA==", false},  {"  QUJDRA==  ", true}, {"QUJD+/RA==", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SubscriptionCipher::looksEncrypted(c.text), c.encrypted) << c.text;
  }
  const SubscriptionCipher cipher(QByteArray("0123456789abcdef"));
  const QString yaml = "proxies:\n" + QString(50000, u'x') + "\n";
  EXPECT_EQ(cipher.decryptOrPass("  " + yaml), yaml.trimmed());
}

TEST(SubscriptionCipherTest, WithoutABuildKeyNothingDecrypts) {
  if (!subscriptionPayloadKey().isEmpty()) GTEST_SKIP() << "this build carries a payload key";
  const QString payload = OpensslPayload("0123456789abcdef", "proxies: []");
  EXPECT_EQ(SubscriptionCipher::payload().decrypt(payload), std::nullopt);
  EXPECT_EQ(DecryptMessage(SubscriptionCipher::payload(), payload), kRefused);
  EXPECT_EQ(SubscriptionCipher(QByteArray("short key")).decrypt(payload), std::nullopt);
}

TEST(KeyPiecesTest, CombineKeyPieces) {
  struct Case {
    const char* a;
    const char* b;
    const char* combined;
  };
  const Case cases[] = {
      {"", "00", ""},
      {"00", "", ""},
      {"414", "000", ""},  // odd length
      {"4g", "00", ""},    // not a hexadecimal digit
      {"4142", "00", ""},  // different lengths
      {"   ", "  ", ""},   // blank once trimmed
      {"4142", "0000", "AB"},
      {" 6061 ", "2123", "AB"},    // trimmed; 0x60^0x21 = 'A', 0x61^0x23 = 'B'
      {"E4B8AD", "000000", "中"},  // the XOR is read as UTF-8
      {"FF41", "0000",
       "\xEF\xBF\xBD"
       "A"},  // a malformed byte becomes U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(combineKeyPieces(c.a, c.b), QString::fromUtf8(c.combined)) << c.a << " " << c.b;
  }
  // 64 digits each give a 32-byte key; other lengths are no key at all.
  const QString piece(64, u'0');
  const QString other = QString::fromLatin1(QByteArray(32, 'k').toHex());
  EXPECT_EQ(acceptedAesKey(combineKeyPieces(piece, other)), QByteArray(32, 'k'));
  EXPECT_EQ(acceptedAesKey(combineKeyPieces("00", "41")), QByteArray());
  EXPECT_EQ(acceptedAesKey(""), QByteArray());
}

class PayloadProcessingTest : public ::testing::Test {
 protected:
  // The worker threads end here, so OpenSSL frees the error state a failed decryption left
  // on one of them (idle pool threads would still hold it when the leak check runs).
  ~PayloadProcessingTest() override { runtime::endWorkerThreads(); }

  int argc_ = 0;
  QCoreApplication app_{argc_, nullptr};
  QByteArray key_{"0123456789abcdefghijklmnopqrstuv"};
};

QCoro::Task<QString> ProcessOrMessage(SubscriptionCipher cipher, QString text) {
  try {
    co_return co_await processSubscriptionPayload(std::move(cipher), std::move(text));
  } catch (const FormatError& error) {
    co_return QString::fromUtf8(error.what());
  }
}

// A long payload goes to the worker, so the task cannot be finished before the event loop runs;
// a short one is finished at once.
TEST_F(PayloadProcessingTest, LongPayloadsDecryptOnTheWorker) {
  struct Case {
    qsizetype plainBytes;
    bool onWorker;
  };
  for (const Case c : {Case{14980, true}, Case{1480, false}}) {
    const QByteArray plain(c.plainBytes, 'p');
    const QString payload = OpensslPayload(key_, plain);
    ASSERT_EQ(payload.size() >= kWorkerDecryptLength, c.onWorker) << payload.size();
    auto task = ProcessOrMessage(SubscriptionCipher(key_), payload);
    EXPECT_EQ(task.isReady(), !c.onWorker) << payload.size();
    EXPECT_EQ(QCoro::waitFor(task), QString::fromLatin1(plain));
  }
}

TEST_F(PayloadProcessingTest, FailuresOnTheWorkerKeepTheUserMessage) {
  const QString payload = OpensslPayload(key_, QByteArray(14980, 'p'));
  auto task = ProcessOrMessage(SubscriptionCipher(QByteArray(32, 'w')), payload);
  EXPECT_FALSE(task.isReady());
  EXPECT_EQ(QCoro::waitFor(task), kRefused);
  const QString yaml = "proxies:\n" + QString(20000, u'y');
  EXPECT_EQ(QCoro::waitFor(ProcessOrMessage(SubscriptionCipher(key_), yaml)), yaml);
}

}  // namespace
}  // namespace nerovik::shell
