/*
 * Checks the split and the drawing against the earth asset built into the application's resources.
 * The first test pins the geometry, the key order and the layers that land in each document. The
 * second edits parsed copies of the asset to reach the still-rotation branch and the failure
 * paths. The last renders light and dark images and compares them pixel by pixel, so it depends on
 * the asset's actual colours.
 */
#include "app/lines/earth_animation.h"

#include <gtest/gtest.h>

#include <QFile>
#include <nlohmann/json.hpp>

namespace nerovik::lines {
namespace {

using OrderedJson = nlohmann::ordered_json;

std::string shippedEarth() {
  QFile file(QStringLiteral(":/nerovik/assets/animations/earth.json"));
  // EXPECT is used since gtest's ASSERT needs a function returning void; a failed open is recorded
  // and the caller gets empty text.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll().toStdString();
}

std::vector<std::string> layerNames(const std::string& document) {
  std::vector<std::string> names;
  const OrderedJson parsed = OrderedJson::parse(document);
  for (const auto& layer : parsed.at("layers"))
    names.push_back(layer.at("nm").get<std::string>());
  return names;
}

TEST(EarthAnimationTest, ShippedEarthSplitsIntoStripLayersAndGlobeGeometry) {
  const auto parts = splitEarthAnimation(shippedEarth());
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->size, QSizeF(400, 400));
  EXPECT_DOUBLE_EQ(parts->duration, 8);  // 240 frames at 30 per second
  EXPECT_EQ(parts->centre, QPointF(200, 200));
  EXPECT_DOUBLE_EQ(parts->globeScale, 1);
  EXPECT_DOUBLE_EQ(parts->radius, 150);  // half the mask ellipse, times the globe's scale
  EXPECT_EQ(parts->stripAnchor, QPointF(686, 165.5));
  EXPECT_DOUBLE_EQ(parts->stripScale, 0.5);
  EXPECT_DOUBLE_EQ(parts->stripStartX, 0);
  // One whole strip width in the animation's units: 1372 * 0.5 = 686, moving left.
  EXPECT_DOUBLE_EQ(parts->stripEndX, -686);
  // There and back through the loop.
  EXPECT_EQ(parts->spin, (std::vector<std::pair<double, double>>{{0, -8}, {0.5, 8}, {1, -8}}));

  // The strip alone: flat, unmoved, without its parent or matte, in a 1372 x 331 document.
  const OrderedJson strip = OrderedJson::parse(parts->outlines);
  std::vector<std::string> keys;
  for (const auto& item : strip.items())
    keys.push_back(item.key());
  // Ordered JSON keeps insertion order, so this fails if the header is built in another order;
  // overwriting w and h for the strip does not move them.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"v", "fr", "ip", "op", "w", "h", "ddd", "assets", "layers"}));
  EXPECT_EQ(strip.at("w"), 1372);
  EXPECT_EQ(strip.at("h"), 331);
  ASSERT_EQ(strip.at("layers").size(), 1u);
  const OrderedJson& layer = strip.at("layers").at(0);
  EXPECT_FALSE(layer.contains("parent"));
  EXPECT_FALSE(layer.contains("tt"));
  EXPECT_EQ(layer.at("ks").at("p"), (OrderedJson{{"a", 0}, {"k", {0, 0, 0}}}));
  EXPECT_EQ(layer.at("ks").at("s"), (OrderedJson{{"a", 0}, {"k", {100, 100, 100}}}));

  // Behind the globe: after the strip without its rotating parent; in front: before the mask.
  EXPECT_EQ(layerNames(parts->back), (std::vector<std::string>{"globe", "moving line"}));
  // The mask and the rotating parent appear in neither list.
  EXPECT_EQ(layerNames(parts->front), (std::vector<std::string>{"moving line 3"}));
}

TEST(EarthAnimationTest, StillRotationAndBrokenAssets) {
  OrderedJson still = OrderedJson::parse(shippedEarth());
  for (auto& layer : still.at("layers"))
    if (layer.at("nm") == "globe spin") layer["ks"]["r"] = {{"a", 0}, {"k", 12}};
  const auto parts = splitEarthAnimation(still.dump());
  ASSERT_TRUE(parts);
  // A rotation without keys becomes a single key at progress 0, which spinAt then returns for the
  // whole turn.
  EXPECT_EQ(parts->spin, (std::vector<std::pair<double, double>>{{0, 12}}));

  // Layers 1 to 4 are the mask, the strip, its rotating parent and the globe. The first four cases
  // each reach a different nullopt return; the text scale makes get<double> throw and ends in the
  // catch.
  const struct {
    const char* what;
    std::function<void(OrderedJson&)> damage;
  } cases[] = {
      {"no strip", [](OrderedJson& a) { a["layers"][2]["nm"] = "Other"; }},
      {"no parent", [](OrderedJson& a) { a["layers"][2]["parent"] = 99; }},
      {"no grandparent", [](OrderedJson& a) { a["layers"][3]["parent"] = 99; }},
      {"no ellipse", [](OrderedJson& a) { a["layers"][1]["shapes"][0]["it"][0]["ty"] = "rc"; }},
      {"text scale", [](OrderedJson& a) { a["layers"][4]["ks"]["s"]["k"] = "big"; }},
  };
  for (const auto& c : cases) {
    // A fresh parse for each case keeps one damage from hiding the next.
    OrderedJson asset = OrderedJson::parse(shippedEarth());
    c.damage(asset);
    EXPECT_FALSE(splitEarthAnimation(asset.dump())) << c.what;
  }
  EXPECT_FALSE(splitEarthAnimation("not json"));
}

TEST(EarthAnimationTest, DarkStripDiffersFromTheLightOneOnlyInTheOverriddenColours) {
  const auto parts = splitEarthAnimation(shippedEarth());
  ASSERT_TRUE(parts);
  const QImage light = renderEarthStrip(*parts, 0.5, false);
  const QImage dark = renderEarthStrip(*parts, 0.5, true);
  ASSERT_EQ(light.size(), QSize(686, 166));  // ceil(1372 x 0.5) x ceil(331 x 0.5)
  // Pixels are compared by coordinate below, so differing sizes must stop the test.
  ASSERT_EQ(dark.size(), light.size());
  const QColor lightLand = QColor::fromRgbF(0.78f, 0.84f, 0.93f);
  int land = 0;
  int differing = 0;
  for (int y = 0; y < light.height(); ++y)
    for (int x = 0; x < light.width(); ++x) {
      const QColor a = light.pixelColor(x, y);
      const QColor b = dark.pixelColor(x, y);
      ASSERT_EQ(a.alpha(), b.alpha()) << x << "," << y;  // the same shapes, only other colours
      if (a.alpha() == 0) continue;
      differing += a == b ? 0 : 1;
      // Only opaque pixels count as land, since edges are blended; the tolerance of 1 absorbs
      // rounding to 8 bits.
      if (a.alpha() == 255 && std::abs(a.red() - lightLand.red()) <= 1 &&
          std::abs(a.green() - lightLand.green()) <= 1 &&
          std::abs(a.blue() - lightLand.blue()) <= 1) {
        ++land;
        EXPECT_EQ(b.rgb(), QColor(0xD6, 0xD2, 0xC8).rgb()) << x << "," << y;
      }
    }
  // Without this, a light image with no matching pixel would skip the land check and still pass.
  EXPECT_GT(land, 1000);
  EXPECT_GT(differing, land);  // the cities too

  // The lines in front and behind take their dark strokes; the light look keeps the asset's.
  const QImage frontLight = renderEarthLayers(parts->front, QSize(400, 400), false);
  const QImage frontDark = renderEarthLayers(parts->front, QSize(400, 400), true);
  EXPECT_NE(frontLight, frontDark);
  bool darkStroke = false;
  // Looks for one fully covered pixel, as a blended edge would not equal the stroke colour with
  // its alpha. The search ends at the first hit.
  for (int y = 0; y < 400 && !darkStroke; ++y)
    for (int x = 0; x < 400 && !darkStroke; ++x)
      darkStroke = frontDark.pixelColor(x, y).rgba() == QColor(0xE8, 0xE5, 0xDD).rgba();
  EXPECT_TRUE(darkStroke);
}

}  // namespace
}  // namespace nerovik::lines
