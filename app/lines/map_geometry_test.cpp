#include "app/lines/map_geometry.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <string>

#include "app/lines/map_projection.h"
#include "app/state/map_geometry.h"

namespace nerovik::lines {
namespace {

TEST(MapPathTest, FiguresSplitAtEveryMoveInAbsoluteAndRelativePairs) {
  const std::vector<MapSubpath> figures =
      parseMapPath("M10 20l5 0 0,5 -5 0Z M100.5 -2 110 -2 l0 4zM1 1");
  ASSERT_EQ(figures.size(), 2u);  // a lone move draws nothing
  EXPECT_EQ(figures[0].bounds, QRectF(10, 20, 5, 5));
  EXPECT_TRUE(figures[0].path.contains(QPointF(12, 22)));
  EXPECT_EQ(figures[1].bounds, QRectF(100.5, -2, 9.5, 4));  // absolute, then relative
  // Anything else ends a number: "3x4" is 3 then 4.
  EXPECT_EQ(parseMapPath("M0 0 3x4")[0].bounds, QRectF(0, 0, 3, 4));
  EXPECT_TRUE(parseMapPath("").empty());
}

TEST(MapGeometryTest, ReadsLandBorderAndTextHighlightsOnly) {
  const struct {
    const char* json;
    bool read;
  } cases[] = {
      {R"({"land": "M0 0l1 1", "border": "", "hl": {}})", true},
      {R"({"land": "M0 0l1 1", "border": "", "hl": {"HK": "M1 1"}})", true},
      {R"({"land": "M0 0l1 1", "border": ""})", false},                   // no "hl"
      {R"({"land": "M0 0l1 1", "border": "", "hl": {"HK": 1}})", false},  // not a text
      {R"({"land": 1, "border": "", "hl": {}})", false},
      {R"({"border": "", "hl": {}})", false},
      {R"([1, 2])", false},
      {R"(not json)", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MapGeometry::read(c.json).has_value(), c.read) << c.json;
}

TEST(MapGeometryTest, ViewportTakesTheFiguresReachingIntoItWithTwoUnitsToSpare) {
  auto geometry = MapGeometry::read(
      R"({"land": "M0 0l2 0 0 2Z M0 0l1 0 0 1Z M10 10l1 0 0 1Z M50 50l1 0 0 1Z",
          "border": "M9 0l0 30", "hl": {}})");
  ASSERT_TRUE(geometry);
  const auto [land, border] = geometry->pathsFor(QRectF(3, 3, 5, 5));  // grown: 1..10
  EXPECT_TRUE(land.contains(QPointF(1.5, 0.5)));
  // The first figure alone (move, two lines, close): the second only touches the grown edge.
  EXPECT_EQ(land.elementCount(), 4);
  EXPECT_FALSE(land.contains(QPointF(10.5, 10.2)));
  EXPECT_FALSE(land.contains(QPointF(50.5, 50.2)));
  EXPECT_FALSE(border.isEmpty());
  // The same viewport again: the kept pair.
  EXPECT_EQ(geometry->pathsFor(QRectF(3, 3, 5, 5)).first, land);
}

TEST(MapGeometryTest, ShippedMapHasLandWhereCitiesAreAndGreenlandOnBothSidesOfTheCut) {
  MapGeometry* geometry = MapGeometry::shared();
  ASSERT_TRUE(geometry);
  const auto [land, border] = geometry->pathsFor(QRectF(0, 0, 360, 180));
  for (const char* inland : {"RU", "KZ", "MN", "DE", "HU"})
    EXPECT_TRUE(land.contains(*coordinatesOf(inland))) << inland;
  EXPECT_FALSE(land.contains(projectLonLat(-40, 30)));  // the Atlantic
  EXPECT_FALSE(land.contains(projectLonLat(160, 20)));  // the Pacific
  EXPECT_TRUE(land.contains(projectLonLat(-40, 75)));   // Greenland west of 30° W: x near 350
  EXPECT_TRUE(land.contains(projectLonLat(-25, 72)));   // ... and east of it: x near 5
  EXPECT_FALSE(border.isEmpty());
  // Shared borders run through central Europe and none through the open ocean.
  const QRectF alps(projectLonLat(6, 48), projectLonLat(10, 46));
  const QRectF atlantic(projectLonLat(-40, 32), projectLonLat(-36, 28));
  EXPECT_FALSE(geometry->pathsFor(alps).second.isEmpty());
  EXPECT_TRUE(geometry->pathsFor(atlantic).second.isEmpty());
}

// The start-up load of the app's state finds the map that ships with these screens.
TEST(MapGeometryTest, TheStartUpLoadReadsTheShippedMap) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  std::string error;
  const auto load = [](std::string& failure) -> QCoro::Task<std::shared_ptr<state::MapGeometry>> {
    try {
      auto loading = state::MapGeometryLoader::shared().load();
      co_return co_await std::move(loading);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    co_return std::shared_ptr<state::MapGeometry>();
  };
  const std::shared_ptr<state::MapGeometry> loaded = QCoro::waitFor(load(error));
  ASSERT_TRUE(loaded) << error;
  EXPECT_FALSE(loaded->land.isEmpty());
  EXPECT_FALSE(loaded->border.isEmpty());
}

}  // namespace
}  // namespace nerovik::lines
