/*
 * Reads a picture or a copied file from the Qt clipboard, which needs a running QGuiApplication.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include "platform/picturesource/picture_source.h"

namespace nerovik::platform::picturesource {
namespace {

// The desktop's clipboard through Qt. Picking is left to the toolkit's file dialog.
class QtPictureSource final : public PictureSource {
 public:
  std::optional<std::string> PickImagePath() override { return std::nullopt; }

  ClipboardPicture ReadClipboard(const std::string& targetPng) override {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr) return {};
    // An image takes precedence over copied files. If it cannot be converted or saved, the answer
    // is nothing, and the file list is not tried.
    if (data->hasImage()) {
      const QImage image = qvariant_cast<QImage>(data->imageData());
      if (!image.isNull() && image.save(QString::fromStdString(targetPng), "PNG"))
        return {ClipboardPicture::Kind::image, {}};
      return {};
    }
    // Web addresses are skipped: with an https link followed by a local file, the file is
    // reported.
    for (const QUrl& url : data->urls()) {
      if (url.isLocalFile()) return {ClipboardPicture::Kind::file, url.toLocalFile().toStdString()};
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<PictureSource> NewPictureSource() {
  return std::make_unique<QtPictureSource>();
}

}  // namespace nerovik::platform::picturesource
