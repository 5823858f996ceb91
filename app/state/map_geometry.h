#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/runtime/event.h"

namespace nerovik::state {

// The world map's outlines, as the map painter of the home screen reads them.
struct MapGeometry {
  QString land;
  QString border;
  // Projected values per region bounds (west, south, east, north), filled by the painter as it
  // meets regions; empty when loaded.
  std::map<std::array<double, 4>, std::pair<double, double>> projectionCache;
};

// Reads one packaged asset by its key ("assets/map/geom.json"); throws when it cannot.
using AssetReader = std::function<QByteArray(const QString& key)>;

// Reads the packaged asset `key` from the application's resources (":/nerovik/" + key, where the
// map ships with the line screens).
QByteArray readBundledAsset(const QString& key);

// Loads the map geometry at most once: the first load() starts reading and decoding
// "assets/map/geom.json" off the GUI thread, and every call, earlier or later, gets that one
// result. A failed load stays failed: the asset is not going to appear during the run.
class MapGeometryLoader {
 public:
  static constexpr const char* kAssetKey = "assets/map/geom.json";

  explicit MapGeometryLoader(AssetReader readAsset = readBundledAsset);

  // The process-wide loader, on the packaged assets.
  static MapGeometryLoader& shared();

  // Throws std::runtime_error with the reason when the geometry cannot be loaded.
  QCoro::Task<std::shared_ptr<MapGeometry>> load();

 private:
  QCoro::Task<> readOnce();

  AssetReader readAsset_;
  bool started_ = false;
  runtime::Event done_;
  std::shared_ptr<MapGeometry> geometry_;
  std::string error_;
};

}  // namespace nerovik::state
