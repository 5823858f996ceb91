#pragma once

#include <QImage>
#include <QList>

namespace nerovik::ui {

// A colour filter of 4 rows by 5 columns, row-major: each output channel (red, green, blue,
// alpha) is a weighted sum of the input's straight (not premultiplied) channels, 0 to 255, plus
// the fifth column as an offset in the same units. Fewer than 20 numbers leave `image` as it is.
// `image` is premultiplied ARGB32; pixels that a zero alpha offset keeps transparent are skipped.
void applyColourMatrix(QImage& image, const QList<double>& matrix);

}  // namespace nerovik::ui
