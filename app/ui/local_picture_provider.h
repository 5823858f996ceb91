#pragma once
// The QML image provider behind "image://nvlocal/<id>": pictures held in memory (see
// shell::LocalPictures), decoded at the size the item asks for.
#include <QQuickImageProvider>

namespace nerovik::ui {

class LocalPictureProvider : public QQuickImageProvider {
 public:
  LocalPictureProvider();
  // Called on the engine's picture thread for asynchronous images.
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace nerovik::ui
