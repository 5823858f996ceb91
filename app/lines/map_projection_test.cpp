#include "app/lines/map_projection.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nerovik::lines {
namespace {

TEST(MapProjectionTest, LongitudesWrapAt30WestAndLatitudesClampTo84And80) {
  const double top = projectLonLat(0, 74).y();
  EXPECT_DOUBLE_EQ(top, 0);
  const struct {
    double longitude;
    double latitude;
    double x;
    double sameYAsLatitude;
  } cases[] = {
      {-30, 74, 0, 74}, {-31, 74, 359, 74}, {180, 74, 210, 74},
      {0, 85, 30, 84},  {0, -85, 30, -80},  {114.17, 22.3, 144.17, 22.3},
  };
  for (const auto& c : cases) {
    const QPointF point = projectLonLat(c.longitude, c.latitude);
    EXPECT_DOUBLE_EQ(point.x(), c.x) << c.longitude;
    EXPECT_DOUBLE_EQ(point.y(), projectLonLat(0, c.sameYAsLatitude).y()) << c.latitude;
  }
  // Southwards y grows, and faster towards the poles (Mercator).
  EXPECT_LT(projectLonLat(0, 10).y(), projectLonLat(0, 0).y());
  EXPECT_GT(projectLonLat(0, 60).y() - projectLonLat(0, 70).y(),
            projectLonLat(0, 0).y() - projectLonLat(0, 10).y());
}

TEST(MapProjectionTest, CitiesOfRegionCodesInAnyCase) {
  EXPECT_EQ(coordinatesOf("hk"), projectLonLat(114.17, 22.3));
  EXPECT_EQ(coordinatesOf("US"), projectLonLat(-118.24, 34.05));
  EXPECT_TRUE(coordinatesOf("ES"));  // no flag, but a city
  EXPECT_FALSE(coordinatesOf("XX"));
  EXPECT_FALSE(coordinatesOf(""));
}

TEST(MapProjectionTest, ViewportFramesAsiaAndKeepsTheMarkerClearOfTheEdges) {
  const QSizeF wide(600, 236);
  const QRectF asia = mapViewport(wide, std::nullopt, 84);
  EXPECT_NEAR(asia.center().x(), 125, 1e-9);
  EXPECT_NEAR(asia.center().y(), 95.3, 1e-9);
  EXPECT_NEAR(asia.width() / asia.height(), 600.0 / 236, 1e-9);

  // Bangkok lies inside the free part: no shift. Hong Kong lies under the overlaid content at
  // the top: the view moves up by the rounded-up distance.
  EXPECT_EQ(mapViewport(wide, coordinatesOf("TH"), 84), asia);
  const QRectF up = mapViewport(wide, coordinatesOf("HK"), 84);
  EXPECT_EQ(up.left(), asia.left());
  EXPECT_EQ(up.top() - asia.top(),
            std::ceil(coordinatesOf("HK")->y() - (asia.top() + (84.0 + 22) / 236 * asia.height())));
  EXPECT_LT(up.top(), asia.top());

  // Japan on a wide card lies east of the right 22 %: shifted east by the rounded-up distance,
  // so the marker ends no further right than 78 % of the width.
  const QPointF japan = *coordinatesOf("JP");
  const QRectF east = mapViewport(wide, japan, 84);
  const double dx = japan.x() - (asia.right() - 0.22 * asia.width());
  ASSERT_GT(dx, 0);
  EXPECT_DOUBLE_EQ(east.left() - asia.left(), std::ceil(dx));
  EXPECT_LE((japan.x() - east.left()) / east.width(), 0.78);

  // A marker far west and north (Iceland) moves the view both ways, clear of the overlay up to
  // the rounding of the shift (less than a unit).
  const QPointF iceland = *coordinatesOf("IS");
  const QRectF north = mapViewport(wide, iceland, 84);
  EXPECT_LT(north.left(), asia.left());
  EXPECT_LT(north.top(), asia.top());
  EXPECT_GT(iceland.x() - north.left(), 0.1 * north.width() - 1);
  EXPECT_GT(iceland.y() - north.top(), (84.0 + 22) / 236 * north.height() - 1);
}

}  // namespace
}  // namespace nerovik::lines
