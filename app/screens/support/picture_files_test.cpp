// Pictures for the chat: types by name, the size limit, picking and pasting through a fake
// picture source.
#include "app/screens/support/picture_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/picturesource/fake_picture_source.h"

namespace nerovik::support {
namespace {

using platform::picturesource::ClipboardPicture;
using platform::picturesource::FakePictureSource;

// The file lives in dir, so the returned path is good only as long as the caller keeps dir. The
// check is an EXPECT because gtest's ASSERT macros can't be used in a function that returns a
// value.
QString writeFile(const QTemporaryDir& dir, const QString& name, qint64 size) {
  const QString path = dir.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  // The filler is no real picture, which suffices because loadImageFile looks at size and name,
  // not content.
  file.write(QByteArray(size, 'x'));
  return path;
}

TEST(PictureFilesTest, TypesByName) {
  struct Case {
    const char* name;
    const char* mime;
    bool supported;
  };
  // The last three rows show how the two functions differ: without a known extension the type
  // still falls back to image/png, while the path is not supported. "png" has no dot and
  // "dir.png/x" has its dot in the folder name, so neither has an extension.
  const Case cases[] = {
      {"a.PNG", "image/png", true},      {"a.jpg", "image/jpeg", true},
      {"a.Jpeg", "image/jpeg", true},    {"a.gif", "image/gif", true},
      {"a.webp", "image/webp", true},    {"a.bmp", "image/bmp", true},
      {"a.txt", "image/png", false},     {"png", "image/png", false},
      {"dir.png/x", "image/png", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(imageMimeType(QString::fromLatin1(c.name)), c.mime) << c.name;
    EXPECT_EQ(isSupportedImagePath(QString::fromLatin1(c.name)), c.supported) << c.name;
  }
}

TEST(PictureFilesTest, SizeLimitAndEmptyFiles) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    qint64 size;
    bool loaded;
    bool tooLarge;
  };
  // The limit is inclusive: 10,485,760 bytes load and one byte more is refused with the callback.
  // An empty file is refused as well, but silently.
  const Case cases[] = {
      {"limit.jpg", kMaxPictureBytes, true, false},
      {"over.png", kMaxPictureBytes + 1, false, true},
      {"empty.png", 0, false, false},
  };
  for (const auto& c : cases) {
    // Starts as false for each row, so a call made for one file can't count for the next.
    bool toldTooLarge = false;
    const auto picture = loadImageFile(writeFile(dir, QString::fromLatin1(c.name), c.size),
                                       [&] { toldTooLarge = true; });
    EXPECT_EQ(picture.has_value(), c.loaded) << c.name;
    EXPECT_EQ(toldTooLarge, c.tooLarge) << c.name;
  }
  // Reads the file the loop left in dir. The empty callback is allowed, since loadImageFile tests
  // it before calling.
  const auto limit = loadImageFile(dir.filePath("limit.jpg"), {});
  EXPECT_EQ(limit->bytes.size(), kMaxPictureBytes);
  EXPECT_EQ(limit->fileName, "limit.jpg");
  EXPECT_EQ(limit->mimeType, "image/jpeg");
  EXPECT_FALSE(loadImageFile(dir.filePath("missing.png"), {}));
  EXPECT_EQ(imageTooLargeText(false), "图片太大了（最大 10 MB）");
}

TEST(PictureFilesTest, PickingReadsThePickedFile) {
  QTemporaryDir dir;
  FakePictureSource source;
  // Nothing has been picked in the fake yet, which stands for a cancelled dialog.
  EXPECT_FALSE(pickImageFile(source, {}));
  source.picked = writeFile(dir, "shot.gif", 3).toStdString();
  const auto picture = pickImageFile(source, {});
  ASSERT_TRUE(picture);
  // The type comes from the .gif extension, as the file holds just three filler bytes.
  EXPECT_EQ(picture->mimeType, "image/gif");
}

TEST(PictureFilesTest, PasteByClipboardContent) {
  QTemporaryDir files;
  const QString webp = writeFile(files, "copied.webp", 5);
  const QString text = writeFile(files, "notes.txt", 5);
  struct Case {
    const char* what;
    std::optional<QString> clipboardText;
    ClipboardPicture clipboard;
    std::optional<QString> fileName;
    QString mime;
  };
  // The first row has a picture on the clipboard next to the text, so it shows that text wins. The
  // "empty text" row expects the same result as no text at all. The two file rows differ in their
  // extension, which alone decides whether the file is attached.
  const Case cases[] = {
      {"text", QStringLiteral("hello"), {ClipboardPicture::Kind::image, {}}, std::nullopt, {}},
      {"screenshot",
       std::nullopt,
       {ClipboardPicture::Kind::image, {}},
       QStringLiteral("image.png"),
       QStringLiteral("image/png")},
      {"screenshot, empty text",
       QString(),
       {ClipboardPicture::Kind::image, {}},
       QStringLiteral("image.png"),
       QStringLiteral("image/png")},
      {"webp file",
       std::nullopt,
       {ClipboardPicture::Kind::file, webp.toStdString()},
       QStringLiteral("copied.webp"),
       QStringLiteral("image/webp")},
      {"text file",
       std::nullopt,
       {ClipboardPicture::Kind::file, text.toStdString()},
       std::nullopt,
       {}},
      {"nothing", std::nullopt, {}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    FakePictureSource source;
    source.clipboard = c.clipboard;
    // Set for every row, though it matters just where the source is asked for a picture; a file
    // row reads the file written above.
    source.imageBytes = "PNGDATA";
    const auto picture = pasteClipboardImage(source, c.clipboardText, {});
    // Has to be an ASSERT: once both sides agree, a present picture guarantees that c.fileName may
    // be dereferenced below.
    ASSERT_EQ(picture.has_value(), c.fileName.has_value()) << c.what;
    if (picture) {
      EXPECT_EQ(picture->fileName, *c.fileName) << c.what;
      EXPECT_EQ(picture->mimeType, c.mime) << c.what;
    }
  }
}

TEST(PictureFilesTest, PasteFolderIsNewAndRemovedEvenUnderAnApostrophe) {
  QTemporaryDir base;
  const QString odd = base.filePath("O'Brien");
  ASSERT_TRUE(QDir().mkpath(odd));
  const QByteArray savedTemp = qgetenv("TMPDIR");
  // On Unix QDir::tempPath() follows TMPDIR, so the paste folder is created below the odd
  // directory.
  qputenv("TMPDIR", odd.toUtf8());
  FakePictureSource source;
  source.clipboard = {ClipboardPicture::Kind::image, {}};
  source.imageBytes = "PNGDATA";
  const auto picture = pasteClipboardImage(source, std::nullopt, {});
  // Put back before the first assertion, because a failing ASSERT leaves the test at once and
  // later tests would inherit the changed directory.
  qputenv("TMPDIR", savedTemp);
  ASSERT_TRUE(picture);
  // The bytes are still there after the folder is gone, so the picture doesn't depend on the
  // temporary file.
  EXPECT_EQ(picture->bytes, "PNGDATA");
  const QFileInfo target(QString::fromStdString(source.lastTarget));
  // Just the beginning is compared, as QTemporaryDir appends random characters to "nv_paste".
  EXPECT_TRUE(target.absolutePath().startsWith(odd + QStringLiteral("/nv_paste")));
  EXPECT_TRUE(target.fileName().startsWith(QStringLiteral("paste-")));
  // absolutePath() is the folder that held the target, so this checks the removal of the whole
  // folder, not just of the file.
  EXPECT_FALSE(QFileInfo::exists(target.absolutePath()));
}

}  // namespace
}  // namespace nerovik::support
