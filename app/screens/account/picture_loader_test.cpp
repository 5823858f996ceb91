/*
 * Covers the address rules and the decoder without using the network: names are resolved from a
 * table in the test, and the picture is encoded in memory. The resolver also records each name it
 * is asked for, so the test can check when a lookup takes place and not just the verdict.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QHash>

#include "app/screens/account/picture_decode.h"
#include "app/screens/account/picture_loader.h"

namespace nerovik::account {
namespace {

TEST(PictureLoaderTest, InternalAddressesAreTheLocalOnes) {
  const struct {
    const char* address;
    bool internal;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.9.9.9", true},
      {"0.0.0.0", true},
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"192.168.1.1", true},
      {"169.254.169.254", true},
      {"::1", true},
      {"::", true},
      {"fe80::1", true},
      {"fd12:3456::1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:10.0.0.1", true},
      {"172.32.0.1", false},
      {"8.8.8.8", false},
      {"203.0.113.7", false},
      {"2606:4700::1111", false},
      {"::ffff:8.8.8.8", false},
      {"11.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isInternalAddress(QHostAddress(QString::fromLatin1(c.address))), c.internal)
        << c.address;
  }
}

TEST(PictureLoaderTest, AddressesAreCheckedBySchemeHostAndWhatTheNameResolvesTo) {
  // The application keeps a reference to argc, so the variable has to outlive it.
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  const QHash<QString, QList<QHostAddress>> names{
      {QStringLiteral("cdn.example"), {QHostAddress(QStringLiteral("203.0.113.7"))}},
      {QStringLiteral("intranet.example"), {QHostAddress(QStringLiteral("10.20.30.40"))}},
      // One inside address among outside ones is enough to refuse the name.
      {QStringLiteral("mixed.example"),
       {QHostAddress(QStringLiteral("203.0.113.8")), QHostAddress(QStringLiteral("127.0.0.1"))}},
  };
  QStringList asked;
  const HostResolver resolve = [&](QString host) -> QCoro::Task<QList<QHostAddress>> {
    asked.append(host);
    // A name missing from the table gives an empty list, which stands for a failed lookup; this is
    // how unknown.example gets refused.
    co_return names.value(host);
  };
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://cdn.example/a.png", true},
      {"http://203.0.113.9/a.png", true},
      {"http://intranet.example/a.png", false},
      {"http://mixed.example/a.png", false},
      {"http://unknown.example/a.png", false},
      {"http://127.0.0.1:47890/api/status", false},
      {"http://[::1]/a.png", false},
      {"http://[::ffff:192.168.0.1]/a.png", false},
      {"file:///etc/passwd", false},
      {"ftp://cdn.example/a.png", false},
  };
  for (const auto& c : cases) {
    // Waits for each check to finish before starting the next, so the recorded names come in the
    // order of the cases.
    EXPECT_EQ(QCoro::waitFor(pictureAddressAllowed(QUrl(QString::fromLatin1(c.url)), resolve)),
              c.allowed)
        << c.url;
  }
  // Literal addresses and refused schemes are decided without a lookup.
  EXPECT_EQ(asked,
            (QStringList{"cdn.example", "intranet.example", "mixed.example", "unknown.example"}));
}

}  // namespace
}  // namespace nerovik::account

namespace nerovik::account {
namespace {

// The source is 3:2, which makes the rounding visible: width 56 gives 800 * 56 / 1200 = 37.33, so
// 37, and the wanted height of 56 is ignored. With only a height of 100, the width is 1200 * 100 /
// 800 = 150. A wanted width of 4000 does not enlarge the picture.
TEST(PictureDecodeTest, DecodesAtTheWantedWidthKeepingProportions) {
  QImage source(1200, 800, QImage::Format_RGB32);
  source.fill(Qt::blue);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  source.save(&buffer, "PNG");
  const struct {
    const char* what;
    QSize wanted;
    QSize decoded;
  } cases[] = {
      {"bubble width", {220, 0}, {220, 147}},
      {"width and height: the width decides", {56, 56}, {56, 37}},
      {"only a height", {0, 100}, {150, 100}},
      {"wider than the picture", {4000, 0}, {1200, 800}},
      {"full size", {}, {1200, 800}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decodePicture(png, c.wanted).size(), c.decoded) << c.what;
  // Bytes in no known format must give a null image, which the loader turns into an empty result.
  EXPECT_TRUE(decodePicture("not a picture", {220, 0}).isNull());
}

}  // namespace
}  // namespace nerovik::account
