// The code box's QR image, read back with zbarimg (Debian zbar-tools) to the exact text.
#include "app/screens/purchase/pay_code_image.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace nerovik::purchase {
namespace {

// The image inside the 200-px box with its 14 px of margin and border, decoded.
QString decodedFromBox(const QImage& code, const QString& path) {
  QImage box(200, 200, QImage::Format_RGB32);
  box.fill(QColor(0xFB, 0xFB, 0xFC));
  QPainter(&box).drawImage(14, 14, code);
  box.save(path);
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  zbar.waitForFinished(20'000);
  QString text = QString::fromUtf8(zbar.readAllStandardOutput());
  if (text.endsWith(u'\n')) text.chop(1);
  return text;
}

TEST(PayCodeImage, DecodesToTheExactText) {
  int argc = 1;
  char name[] = "unit";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
    GTEST_SKIP() << "zbarimg is missing (package zbar-tools)";
  QTemporaryDir dir;
  const QString longLink =
      QStringLiteral("https://pay.example.test/cashier?order=") + QString(261, u'7');
  ASSERT_EQ(longLink.size(), 300);
  // The modules across: the smallest version at level L holds the text (37 and 43 bytes:
  // version 3; 300 bytes: version 11, where level M would need 13).
  const struct {
    QString text;
    int modules;
  } codes[] = {{QStringLiteral("weixin://wxpay/bizpayurl?pr=AbC123xYz"), 29},
               {QStringLiteral("https://qr.alipay.com/bax01234abcdEFGH5678"), 29},
               {longLink, 61}};
  int n = 0;
  for (const auto& [text, modules] : codes) {
    const QImage code = payCodeImage(text);
    ASSERT_EQ(code.size(), QSize(172, 172));
    // The top-left finder's first row is 7 dark modules.
    int finderRow = 0;
    while (finderRow < code.width() && code.pixel(finderRow, 0) == qRgb(0x0D, 0x0E, 0x10))
      ++finderRow;
    EXPECT_EQ(finderRow, 7 * 172 / modules) << text.size() << " bytes";
    // Two colours only: no anti-aliased edge.
    for (int y = 0; y < code.height(); ++y)
      for (int x = 0; x < code.width(); ++x) {
        const QRgb pixel = code.pixel(x, y);
        ASSERT_TRUE(pixel == qRgb(0x0D, 0x0E, 0x10) || pixel == qRgb(0xFB, 0xFB, 0xFC))
            << x << "," << y;
      }
    // The code reaches the image's edges: no quiet zone inside it.
    EXPECT_EQ(code.pixel(0, 0), qRgb(0x0D, 0x0E, 0x10));
    EXPECT_EQ(decodedFromBox(code, dir.filePath(QString::number(n++) + QStringLiteral(".png"))),
              text);
  }
  EXPECT_TRUE(payCodeImage(QString()).isNull());
}

}  // namespace
}  // namespace nerovik::purchase
