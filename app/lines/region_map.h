#pragma once

#include <QColor>
#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>
#include <mutex>

namespace nerovik::lines {

class MapGeometry;

struct MapColours {
  QColor background;
  QColor land;
  QColor border;
  QColor marker;
  QColor chip;  // the label chip: fill, outline and text
  QColor chipBorder;
  QColor chipText;
};
MapColours mapColours(bool dark);

// Corner radii of the panel the map fills: top left, top right, bottom right, bottom left.
struct MapCorners {
  double topLeft = 0;
  double topRight = 0;
  double bottomRight = 0;
  double bottomLeft = 0;
};

// The region map of a panel: land and borders of the part `mapViewport` picks for the region's
// city, and a marker on that city (none for a code the map has no city for) with `label` in a chip
// beside it (right of it, or left of it past 72 % of the width); outside the rounded corners
// transparent. Without geometry, the background alone.
QImage renderRegionMap(MapGeometry* geometry, QSize size, const QString& code, double overlayTop,
                       const MapColours& colours, const MapCorners& corners = {},
                       const QString& label = {});

// "image://regionmap/<code>/<width>x<height>/<overlay top>/<light|dark>/<tl,tr,br,bl>/<zh|en>"
// for the pages; the label is the region's name in that language.
class RegionMapProvider : public QQuickImageProvider {
 public:
  RegionMapProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

 private:
  std::mutex lock_;  // the geometry's viewport cache is not shared across threads
};

}  // namespace nerovik::lines
