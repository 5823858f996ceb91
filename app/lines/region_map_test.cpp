/*
 * Checks the map by reading pixels of the rendered image. The expected marker position is worked
 * out again from mapViewport and coordinatesOf, so the tests follow a change of the framing but
 * catch a renderer that places things differently.
 */
#include "app/lines/region_map.h"

#include <gtest/gtest.h>

#include "app/lines/map_geometry.h"
#include "app/lines/map_projection.h"

namespace nerovik::lines {
namespace {

TEST(RegionMapTest, MarkerSitsOnTheCityAndTheCornersFollowThePanel) {
  const QSize size(400, 200);
  const MapColours colours = mapColours(false);
  const MapCorners corners{0, 21, 21, 0};
  const QImage map = renderRegionMap(MapGeometry::shared(), size, "jp", 80, colours, corners);
  ASSERT_EQ(map.size(), size);

  const QRectF view = mapViewport(QSizeF(size), coordinatesOf("JP"), 80);
  // The scale is about 3.95 here and the marker lands near x 309. Its inner disc has a radius of
  // 4.5 pixels, so rounding to a whole pixel still hits it.
  const QPointF marker = (*coordinatesOf("JP") - view.topLeft()) * (size.width() / view.width());
  EXPECT_EQ(map.pixelColor(marker.toPoint()), colours.marker);
  EXPECT_EQ(qAlpha(map.pixel(0, 0)), 255);  // square corner
  EXPECT_EQ(qAlpha(map.pixel(399, 0)), 0);  // rounded corner
  EXPECT_EQ(qAlpha(map.pixel(399, 199)), 0);

  // Land and sea both show: the land colour and the background colour are both drawn.
  bool land = false;
  // Every fourth pixel is enough, as both areas are large; edge pixels blended by antialiasing
  // match neither colour.
  bool sea = false;
  for (int y = 0; y < size.height(); y += 4)
    for (int x = 0; x < size.width(); x += 4) {
      land = land || map.pixelColor(x, y) == colours.land;
      sea = sea || map.pixelColor(x, y) == colours.background;
    }
  EXPECT_TRUE(land);
  EXPECT_TRUE(sea);
}

TEST(RegionMapTest, WithoutGeometryOrCityThePanelStillDraws) {
  const MapColours colours = mapColours(true);
  const QImage bare = renderRegionMap(nullptr, QSize(40, 20), "HK", 0, colours);
  EXPECT_EQ(bare.pixelColor(20, 10), colours.background);
  // An empty size still yields one pixel, so callers get a valid image.
  EXPECT_EQ(renderRegionMap(nullptr, QSize(0, 0), "", 0, colours).size(), QSize(1, 1));
  // A code without a city: the default view, no marker.
  const QImage none = renderRegionMap(MapGeometry::shared(), QSize(400, 200), "XX", 80, colours);
  const QImage empty = renderRegionMap(MapGeometry::shared(), QSize(400, 200), "", 80, colours);
  EXPECT_EQ(none, empty);
}

}  // namespace
}  // namespace nerovik::lines
