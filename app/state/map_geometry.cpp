#include "app/state/map_geometry.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <stdexcept>

#include "app/runtime/worker.h"

namespace nerovik::state {

namespace {

MapGeometry decodeGeometry(const QByteArray& bytes) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject())
    throw std::runtime_error("not a JSON object");
  const QJsonObject object = document.object();
  const QJsonValue land = object.value(QStringLiteral("land"));
  const QJsonValue border = object.value(QStringLiteral("border"));
  if (!land.isString()) throw std::runtime_error("\"land\" is not a text");
  if (!border.isString()) throw std::runtime_error("\"border\" is not a text");
  return MapGeometry{land.toString(), border.toString(), {}};
}

}  // namespace

QByteArray readBundledAsset(const QString& key) {
  QFile file(QStringLiteral(":/nerovik/") + key);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("missing asset " + key.toStdString());
  return file.readAll();
}

MapGeometryLoader::MapGeometryLoader(AssetReader readAsset) : readAsset_(std::move(readAsset)) {}

MapGeometryLoader& MapGeometryLoader::shared() {
  static MapGeometryLoader loader;
  return loader;
}

QCoro::Task<std::shared_ptr<MapGeometry>> MapGeometryLoader::load() {
  if (!started_) {
    started_ = true;
    readOnce();
  }
  co_await done_.wait();
  if (!geometry_) throw std::runtime_error(error_);
  // A local copy: QCoro 0.8's return_value moves from whatever lvalue co_return names, which
  // would empty the member for the next caller.
  auto geometry = geometry_;
  co_return geometry;
}

QCoro::Task<> MapGeometryLoader::readOnce() {
  try {
    auto task = runtime::runOnWorker(QStringLiteral("map geometry"), [read = readAsset_] {
      return decodeGeometry(read(QString::fromLatin1(kAssetKey)));
    });
    geometry_ = std::make_shared<MapGeometry>(co_await std::move(task));
  } catch (const std::exception& failure) {
    error_ = failure.what();
  }
  done_.set();
}

}  // namespace nerovik::state
