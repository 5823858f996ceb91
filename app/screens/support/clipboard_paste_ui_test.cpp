// Ctrl+V's picture through the desktop clipboard of a real X server (Xvfb, started by the test).
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include "app/screens/support/picture_files.h"
#include "app/ui/ui_test_display.h"

namespace nerovik::support {
namespace {

// Runs the same two calls in the order a paste needs them: the text decides first whether the
// picture source is asked at all. The source is built anew for each paste, and no size callback is
// passed.
std::optional<PickedImage> pasteNow() {
  const auto source = platform::picturesource::NewPictureSource();
  return pasteClipboardImage(*source, clipboardPasteText(), {});
}

TEST(ClipboardPasteUiTest, PastesWhatTheClipboardHolds) {
  ASSERT_TRUE(ui::testGuiApp()) << "Xvfb is missing (package xvfb)";
  QClipboard* clipboard = QGuiApplication::clipboard();
  QTemporaryDir dir;
  // Both files get the same bytes, which are no real picture, so what differs between the two
  // pastes is the extension.
  const auto fileAt = [&](const char* name) {
    QFile file(dir.filePath(QString::fromLatin1(name)));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("RIFF-bytes");
    return QUrl::fromLocalFile(file.fileName());
  };

  QImage shot(4, 3, QImage::Format_RGB32);
  shot.fill(Qt::red);
  clipboard->setImage(shot);
  const auto image = pasteNow();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->fileName, "image.png");
  EXPECT_EQ(image->mimeType, "image/png");
  // Decoding the bytes shows that they really are PNG; the uneven 4 by 3 size would reveal swapped
  // sides.
  EXPECT_EQ(QImage::fromData(image->bytes, "PNG").size(), QSize(4, 3));

  // The clipboard takes ownership of the QMimeData, hence the plain new without a delete.
  auto* copied = new QMimeData();
  copied->setUrls({fileAt("copied.webp")});
  clipboard->setMimeData(copied);
  const auto webp = pasteNow();
  ASSERT_TRUE(webp);
  EXPECT_EQ(webp->fileName, "copied.webp");
  EXPECT_EQ(webp->mimeType, "image/webp");
  EXPECT_EQ(webp->bytes, "RIFF-bytes");

  auto* textFile = new QMimeData();
  textFile->setUrls({fileAt("notes.txt")});
  clipboard->setMimeData(textFile);
  // The file list counts as no text, so this paste gets past the text check and ends without a
  // picture because of the .txt extension.
  EXPECT_FALSE(pasteNow());

  clipboard->setText(QStringLiteral("just text"));
  EXPECT_FALSE(pasteNow());
}

}  // namespace
}  // namespace nerovik::support
