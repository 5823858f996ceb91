/*
 * Looks up a picture's bytes by id and decodes them on demand, off the GUI thread.
 */
#include "app/ui/local_picture_provider.h"

#include "app/screens/account/picture_decode.h"
#include "app/shell/local_pictures.h"

namespace nerovik::ui {

LocalPictureProvider::LocalPictureProvider()
    : QQuickImageProvider(QQuickImageProvider::Image,
                          QQuickImageProvider::ForceAsynchronousImageLoading) {}

QImage LocalPictureProvider::requestImage(const QString& id, QSize* size,
                                          const QSize& requestedSize) {
  const auto bytes = shell::LocalPictures::find(id);
  // An id without bytes gives a null image, which Qt Quick reports as a failed load.
  QImage image = bytes ? account::decodePicture(*bytes, requestedSize) : QImage();
  if (size != nullptr) *size = image.size();
  return image;
}

}  // namespace nerovik::ui
