#include "app/screens/account/picture_provider.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QQuickTextureFactory>

#include "app/screens/account/picture_source.h"

namespace nerovik::account {
namespace {

// What the GUI-thread fetch and the picture-thread response share; the response forgets itself
// here before it goes away, so a late fetch reaches nobody.
struct PictureSlot {
  QMutex mutex;
  QQuickImageResponse* response = nullptr;
  QImage image;
};

class PictureResponse : public QQuickImageResponse {
 public:
  PictureResponse(std::shared_ptr<PictureSlot> slot, QSize requestedSize)
      : slot_(std::move(slot)), requestedSize_(requestedSize) {
    QMutexLocker lock(&slot_->mutex);
    slot_->response = this;
  }
  ~PictureResponse() override {
    QMutexLocker lock(&slot_->mutex);
    slot_->response = nullptr;
  }

  QQuickTextureFactory* textureFactory() const override {
    QMutexLocker lock(&slot_->mutex);
    QImage image = slot_->image;
    if (!image.isNull() && requestedSize_.isValid() && !requestedSize_.isEmpty()) {
      image = image.scaled(requestedSize_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return QQuickTextureFactory::textureFactoryForImage(image);
  }

 private:
  std::shared_ptr<PictureSlot> slot_;
  QSize requestedSize_;
};

// Runs detached on the GUI thread; `network` outlives the loader's use of it.
QCoro::Task<> fetchInto(std::shared_ptr<QNetworkAccessManager> network,
                        std::shared_ptr<PictureLoader> loader, QUrl url, QSize wanted,
                        std::shared_ptr<PictureSlot> slot) {
  std::optional<QImage> image;
  (void)network;
  try {
    if (url.isValid()) image = co_await loader->load(url, wanted);
  } catch (const std::exception&) {
    image.reset();  // a failed lookup draws no picture, like a refused one
  }
  QMutexLocker lock(&slot->mutex);
  if (image) slot->image = *image;
  if (QQuickImageResponse* response = slot->response) {
    // Queued to the response's own thread; dropped with the event if the response goes first.
    QMetaObject::invokeMethod(
        response, [response] { emit response->finished(); }, Qt::QueuedConnection);
  }
}

}  // namespace

PictureProvider::PictureProvider(HostResolver resolve)
    : network_(std::make_shared<QNetworkAccessManager>()),
      loader_(std::make_shared<PictureLoader>(*network_, std::move(resolve))) {}

PictureProvider::~PictureProvider() = default;

QQuickImageResponse* PictureProvider::requestImageResponse(const QString& id,
                                                           const QSize& requestedSize) {
  auto slot = std::make_shared<PictureSlot>();
  auto* response = new PictureResponse(slot, requestedSize);
  QMetaObject::invokeMethod(
      network_.get(),
      [network = network_, loader = loader_, url = pictureUrlFromId(id), requestedSize, slot] {
        fetchInto(network, loader, url, requestedSize, slot);
      },
      Qt::QueuedConnection);
  return response;
}

}  // namespace nerovik::account
