#include "app/desktop/window_placement.h"

#include <gtest/gtest.h>

#include <limits>

namespace nerovik::desktop {
namespace {

records::WindowProps savedAt(std::optional<double> left, std::optional<double> top) {
  records::WindowProps saved;
  saved.left = left;
  saved.top = top;
  return saved;
}

TEST(WindowPlacementTest, OpeningPositionFollowsTheSavedPlaceOrCentres) {
  // A 1280 x 800 display with a 32 px panel on top, and a second one to its right.
  const DisplayArea laptop{{0, 0, 1280, 800}, {0, 32, 1280, 768}};
  const DisplayArea side{{1280, 0, 1920, 1080}, {1280, 0, 1920, 1080}};
  const QSize window(1280, 720);
  const struct {
    const char* name;
    records::WindowProps saved;
    QSize size;
    QList<DisplayArea> displays;
    QPoint pointer;
    QPoint expected;
  } cases[] = {
      {"nothing saved: centred in the free area", {}, {960, 620}, {laptop}, {5, 5}, {160, 106}},
      {"as wide as the display: flush left, centred down", {}, window, {laptop}, {5, 5}, {0, 56}},
      {"larger than the display: its top-left corner", {}, {1600, 900}, {laptop}, {5, 5}, {0, 32}},
      {"the display under the pointer", {}, window, {laptop, side}, {2000, 500}, {1600, 180}},
      {"pointer on no display: the first one", {}, window, {laptop, side}, {-50, -50}, {0, 56}},
      {"saved at 0, 0 counts as none", savedAt(0, 0), window, {laptop}, {5, 5}, {0, 56}},
      {"saved on a display", savedAt(1400, 100), window, {laptop, side}, {5, 5}, {1400, 100}},
      {"only its bottom-right on a display",
       savedAt(-600, -300),
       window,
       {laptop},
       {5, 5},
       {-600, -300}},
      {"saved off every display: centred", savedAt(5000, 5000), window, {laptop}, {5, 5}, {0, 56}},
      {"not a number: centred",
       savedAt(std::numeric_limits<double>::quiet_NaN(), 10),
       window,
       {laptop},
       {5, 5},
       {0, 56}},
      {"no displays", {}, window, {}, {5, 5}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windowOpeningPosition(c.saved, c.size, c.displays, c.pointer), c.expected);
  }
}

}  // namespace
}  // namespace nerovik::desktop
