#include "app/shell/local_pictures.h"

#include <QHash>
#include <QMutex>
#include <utility>

namespace nerovik::shell {
namespace {

struct Held {
  QMutex mutex;
  QHash<QString, QByteArray> pictures;
  quint64 next = 0;
};

Held& held() {
  static Held instance;
  return instance;
}

}  // namespace

LocalPictures::Lease::~Lease() {
  if (id_.isEmpty()) return;
  QMutexLocker lock(&held().mutex);
  held().pictures.remove(id_);
}

LocalPictures::Lease::Lease(Lease&& other) noexcept : id_(std::exchange(other.id_, QString())) {}

LocalPictures::Lease& LocalPictures::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Lease gone(std::move(*this));
    id_ = std::exchange(other.id_, QString());
  }
  return *this;
}

QString LocalPictures::Lease::source() const {
  if (id_.isEmpty()) return {};
  return QStringLiteral("image://") + QLatin1String(kLocalPictureProviderId) + QLatin1Char('/') +
         id_;
}

LocalPictures::Lease LocalPictures::hold(QByteArray bytes) {
  QMutexLocker lock(&held().mutex);
  const QString id = QString::number(++held().next);
  held().pictures.insert(id, std::move(bytes));
  return Lease(id);
}

std::optional<QByteArray> LocalPictures::find(const QString& id) {
  QMutexLocker lock(&held().mutex);
  const auto found = held().pictures.constFind(id);
  if (found == held().pictures.constEnd()) return std::nullopt;
  return *found;
}

}  // namespace nerovik::shell
