/*
 * Runs tiny one-colour images through applyColourMatrix and compares the pixels with the expected
 * straight colours, within a small tolerance.
 */
#include "app/ui/colour_matrix.h"

#include <gtest/gtest.h>

#include <QColor>

namespace nerovik::ui {
namespace {

TEST(ColourMatrixTest, WeightsAndOffsetsWorkOnStraightColours) {
  // The ones sit at indexes 0, 6, 12 and 18, each channel's own weight; the offsets at 4, 9, 14
  // and 19 are zero.
  const QList<double> identity = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  // In the "clamped" row red becomes 2 x 200 = 400 and is cut to 255, while green becomes 100 -
  // 300 = -200 and is raised to 0.
  const struct {
    const char* what;
    QList<double> matrix;
    QColor in;
    QColor out;
  } cases[] = {
      {"identity", identity, QColor(200, 100, 50, 128), QColor(200, 100, 50, 128)},
      {"too short: unchanged", {0.5, 0, 0}, QColor(200, 100, 50, 255), QColor(200, 100, 50, 255)},
      // A half-transparent pixel is weighed by its own colour, not its premultiplied one.
      {"halved red",
       {0.5, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0},
       QColor(200, 100, 50, 128),
       QColor(100, 100, 50, 128)},
      {"one tint, alpha kept",
       {0, 0, 0, 0, 47, 0, 0, 0, 0, 140, 0, 0, 0, 0, 255, 0, 0, 0, 1, 0},
       QColor(10, 200, 30, 255),
       QColor(47, 140, 255, 255)},
      {"alpha at 70 %",
       {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0.7, 0},
       QColor(255, 255, 255, 200),
       QColor(255, 255, 255, 140)},
      {"clamped",
       {2, 0, 0, 0, 0, 0, 1, 0, 0, -300, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0},
       QColor(200, 100, 50, 255),
       QColor(255, 0, 50, 255)},
      {"transparent stays", identity, QColor(0, 0, 0, 0), QColor(0, 0, 0, 0)},
      // An alpha offset reaches the transparent pixels too.
      {"alpha offset",
       {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 51},
       QColor(0, 0, 0, 0),
       QColor(255, 0, 0, 51)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // This format is required: an image of another one would come back unchanged. Two pixels show
    // that the filter moves along the row.
    QImage image(2, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(c.in);
    applyColourMatrix(image, c.matrix);
    for (int x = 0; x < 2; ++x) {
      const QColor got = image.pixelColor(x, 0);
      // Alpha is stored as it is, so it gets a tighter tolerance than the colours.
      EXPECT_NEAR(got.alpha(), c.out.alpha(), 1);
      // Premultiplied storage rounds the colours of translucent pixels.
      EXPECT_NEAR(got.red(), c.out.red(), 2);
      EXPECT_NEAR(got.green(), c.out.green(), 2);
      EXPECT_NEAR(got.blue(), c.out.blue(), 2);
    }
  }
}

}  // namespace
}  // namespace nerovik::ui
