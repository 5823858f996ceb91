#include "app/shell/base64_text.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QString>

namespace nerovik::shell {
namespace {

TEST(Base64TextTest, DecodesStandardBase64) {
  struct Case {
    const char* text;
    std::optional<QByteArray> bytes;
  };
  const Case cases[] = {
      {"", QByteArray()},
      {"QUJD", QByteArray("ABC")},
      {"QUI=", QByteArray("AB")},
      {"QQ==", QByteArray("A")},
      {"QUI", QByteArray("AB")},  // padding left out
      {"QQ", QByteArray("A")},
      {" Q U\tJ\nD\r\n", QByteArray("ABC")},
      {"+/+/", QByteArray::fromHex("fbffbf")},
      {"Q", std::nullopt},
      {"QUJDR", std::nullopt},
      {"Q===", std::nullopt},
      {"QQ=", std::nullopt},
      {"QQ==QUJD", std::nullopt},  // data after the padding
      {"QUJD=", std::nullopt},
      {"QUJ-", std::nullopt},
      {"QUJ_", std::nullopt},
      {"QUJ\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeBase64IgnoringSpace(QString::fromUtf8(c.text)), c.bytes) << c.text;
  }
}

TEST(Base64TextTest, AgreesWithQtOnRandomBytes) {
  QRandomGenerator random(3);
  for (int length = 0; length < 200; ++length) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (char& b : bytes)
      b = static_cast<char>(random.bounded(256));
    const QString padded = QString::fromLatin1(bytes.toBase64());
    const QString unpadded = QString::fromLatin1(bytes.toBase64(QByteArray::OmitTrailingEquals));
    EXPECT_EQ(decodeBase64IgnoringSpace(padded), bytes) << length;
    EXPECT_EQ(decodeBase64IgnoringSpace(unpadded), bytes) << length;
  }
}

}  // namespace
}  // namespace nerovik::shell
