#pragma once
// The QML image provider behind "image://nvpicture/...": the only way rich text and notice
// pictures are fetched, through the guarded picture loader.
#include <QNetworkAccessManager>
#include <QQuickAsyncImageProvider>
#include <memory>

#include "app/screens/account/picture_loader.h"

namespace nerovik::account {

class PictureProvider : public QQuickAsyncImageProvider {
 public:
  // Created on the GUI thread, where every fetch runs.
  explicit PictureProvider(HostResolver resolve = systemHostResolver());
  ~PictureProvider() override;

  // Called on the engine's picture thread.
  QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

 private:
  std::shared_ptr<QNetworkAccessManager> network_;
  std::shared_ptr<PictureLoader> loader_;
};

}  // namespace nerovik::account
