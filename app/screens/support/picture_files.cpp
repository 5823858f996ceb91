/*
 * Turns a picked file or the clipboard's content into a PickedImage held in memory. Both ways end
 * in loadImageFile, which enforces the size limit and derives the type from the file name; the
 * content itself is not examined. For a paste, the caller first takes clipboardPasteText() and
 * hands it to pasteClipboardImage, which lets text win over a picture. Failures come back as no
 * picture, and just the oversized case is reported through the callback.
 */
#include "app/screens/support/picture_files.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>

#include "app/runtime/clock.h"

namespace nerovik::support {

QString imageMimeType(const QString& fileName) {
  // The suffix is what follows the last dot of the file name, so "dir.png/x" has none and gets the
  // fallback type.
  const QString extension = QFileInfo(fileName).suffix().toLower();
  if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
    return QStringLiteral("image/jpeg");
  if (extension == QLatin1String("gif")) return QStringLiteral("image/gif");
  if (extension == QLatin1String("webp")) return QStringLiteral("image/webp");
  if (extension == QLatin1String("bmp")) return QStringLiteral("image/bmp");
  return QStringLiteral("image/png");
}

bool isSupportedImagePath(const QString& path) {
  // An extension added here also needs its branch in imageMimeType, or such pictures would be sent
  // as image/png.
  static const QStringList kExtensions = {QStringLiteral("png"),  QStringLiteral("jpg"),
                                          QStringLiteral("jpeg"), QStringLiteral("gif"),
                                          QStringLiteral("webp"), QStringLiteral("bmp")};
  return kExtensions.contains(QFileInfo(path).suffix().toLower());
}

QString imageTooLargeText(bool english) {
  return english ? QStringLiteral("The picture is too large (10 MB at most)")
                 : QStringLiteral("图片太大了（最大 10 MB）");
}

std::optional<PickedImage> loadImageFile(const QString& path,
                                         const std::function<void()>& onTooLarge) {
  QFile file(path);
  if (!file.exists()) return std::nullopt;
  // The size is checked before opening, so an oversized file is refused without reading it into
  // memory.
  const qint64 length = file.size();
  if (length == 0) return std::nullopt;
  if (length > kMaxPictureBytes) {
    if (onTooLarge) onTooLarge();
    return std::nullopt;
  }
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // The length is read again: the file may have grown since.
  QByteArray bytes = file.read(kMaxPictureBytes + 1);
  // The read asks for one byte beyond the limit: getting 10,485,761 bytes proves the file is too
  // large, however much more it holds.
  if (bytes.size() > kMaxPictureBytes) {
    if (onTooLarge) onTooLarge();
    return std::nullopt;
  }
  // Covers a file emptied since the first check as well as a failed read, which also gives no
  // bytes.
  if (bytes.isEmpty()) return std::nullopt;
  const QString fileName = QFileInfo(path).fileName();
  return PickedImage{std::move(bytes), fileName, imageMimeType(fileName)};
}

std::optional<PickedImage> pickImageFile(platform::picturesource::PictureSource& source,
                                         const std::function<void()>& onTooLarge) {
  std::optional<std::string> path;
  // A picker that throws leaves path empty and so counts as a cancelled dialog.
  try {
    path = source.PickImagePath();
  } catch (...) {
  }
  if (!path) return std::nullopt;
  return loadImageFile(QString::fromStdString(*path), onTooLarge);
}

std::optional<QString> clipboardPasteText() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr || data->hasUrls()) return std::nullopt;
  // A clipboard without text gives an empty string here, which pasteClipboardImage treats like
  // none.
  return data->text();
}

std::optional<PickedImage> pasteClipboardImage(platform::picturesource::PictureSource& source,
                                               const std::optional<QString>& clipboardText,
                                               const std::function<void()>& onTooLarge) {
  using Kind = platform::picturesource::ClipboardPicture::Kind;
  if (clipboardText && !clipboardText->isEmpty()) return std::nullopt;
  // Removed with its contents when this returns, whatever happened.
  QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/nv_paste"));
  // QTemporaryDir adds random characters to the name, so pastes running at once don't share a
  // folder.
  if (!folder.isValid()) return std::nullopt;
  const QString target = folder.filePath(
      QStringLiteral("paste-%1.png").arg(runtime::appClock().now().toMSecsSinceEpoch()));
  platform::picturesource::ClipboardPicture found;
  try {
    found = source.ReadClipboard(target.toStdString());
  } catch (...) {
    return std::nullopt;
  }
  // The picture was written to target, so it must be loaded before folder goes out of scope.
  if (found.kind == Kind::image) {
    auto picture = loadImageFile(target, onTooLarge);
    if (!picture) return std::nullopt;
    // Replaces the "paste-<milliseconds>.png" name that loadImageFile took from the temporary
    // file.
    picture->fileName = QStringLiteral("image.png");
    picture->mimeType = QStringLiteral("image/png");
    return picture;
  }
  if (found.kind == Kind::file) {
    const QString path = QString::fromStdString(found.path).trimmed();
    // A copied file of another type falls through to the final return and attaches nothing.
    if (isSupportedImagePath(path)) return loadImageFile(path, onTooLarge);
  }
  return std::nullopt;
}

}  // namespace nerovik::support
