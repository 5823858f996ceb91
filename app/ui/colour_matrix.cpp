/*
 * Recolours an image in place: each pixel is turned back into straight channels, weighed by the
 * matrix, clamped, rounded and premultiplied again.
 */
#include "app/ui/colour_matrix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace nerovik::ui {

void applyColourMatrix(QImage& image, const QList<double>& matrix) {
  if (matrix.size() < 20 || image.format() != QImage::Format_ARGB32_Premultiplied) return;
  std::array<double, 20> m{};
  std::copy_n(matrix.begin(), 20, m.begin());
  // A transparent pixel has only zero channels, so its new alpha is m[19] alone; at 0 the colour
  // offsets cannot make it visible.
  const bool transparentStays = m[19] == 0;
  const auto channel = [](double value) {
    return static_cast<int>(std::lround(std::clamp(value, 0.0, 255.0)));
  };
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = line[x];
      const int alpha = qAlpha(pixel);
      if (alpha == 0 && transparentStays) continue;
      const QRgb plain = qUnpremultiply(pixel);
      const double in[4] = {double(qRed(plain)), double(qGreen(plain)), double(qBlue(plain)),
                            double(alpha)};
      int out[4];
      for (int row = 0; row < 4; ++row) {
        // Each row takes five numbers, so alpha's weights start at m[15] and its offset is m[19].
        const double* w = &m[row * 5];
        out[row] = channel(w[0] * in[0] + w[1] * in[1] + w[2] * in[2] + w[3] * in[3] + w[4]);
      }
      line[x] = qPremultiply(qRgba(out[0], out[1], out[2], out[3]));
    }
  }
}

}  // namespace nerovik::ui
