#pragma once

#include <QByteArray>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <list>
#include <optional>
#include <utility>
#include <vector>

namespace nerovik::lines {

// One figure of a map path text with its bounds.
struct MapSubpath {
  QRectF bounds;
  QPainterPath path;
};

// Splits a map path text into its figures: "M x y" starts one at an absolute point (and sets
// absolute mode), "l" switches to pairs relative to the current point, "Z" or "z" closes, every
// further pair draws a line. Blanks and commas separate numbers; anything else ends a number.
std::vector<MapSubpath> parseMapPath(const QString& text);

// The land and the shared borders of the region map, in map units. The figures are parsed on
// first use, and the clipped paths of the last six viewports are kept.
class MapGeometry {
 public:
  // From the JSON of "assets/map/geom.json": the texts "land" and "border", and "hl", an object
  // of texts (checked, not used). None for anything else.
  static std::optional<MapGeometry> read(const QByteArray& json);
  // The app's map, read once for the process; none when the asset is missing or malformed.
  static MapGeometry* shared();

  // The figures whose bounds reach into the viewport grown by 2 units on every side.
  std::pair<QPainterPath, QPainterPath> pathsFor(const QRectF& viewport);

 private:
  static constexpr std::size_t kViewportsKept = 6;

  QString landText_;
  QString borderText_;
  std::optional<std::vector<MapSubpath>> land_;
  std::optional<std::vector<MapSubpath>> border_;
  std::list<std::pair<QRectF, std::pair<QPainterPath, QPainterPath>>> windows_;
};

}  // namespace nerovik::lines
