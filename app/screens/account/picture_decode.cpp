/*
 * Reads the picture's size from its header first and asks the reader for a smaller result where
 * that helps, so scaling is part of decoding.
 */
#include "app/screens/account/picture_decode.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <cmath>

namespace nerovik::account {

QImage decodePicture(const QByteArray& bytes, QSize wanted) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QSize full = reader.size();
  if (full.isValid() && !full.isEmpty()) {
    QSize scaled;
    if (wanted.width() > 0 && wanted.width() < full.width()) {
      // For 1200 x 800 and a wanted width of 220, the height is 800 * 220 / 1200 = 146.67, rounded
      // to 147. The minimum of 1 keeps a very flat picture from ending up with no height.
      scaled = QSize(wanted.width(),
                     std::max(1, static_cast<int>(std::lround(double(full.height()) *
                                                              wanted.width() / full.width()))));
    } else if (wanted.width() <= 0 && wanted.height() > 0 && wanted.height() < full.height()) {
      scaled = QSize(std::max(1, static_cast<int>(std::lround(double(full.width()) *
                                                              wanted.height() / full.height()))),
                     wanted.height());
    }
    if (scaled.isValid()) reader.setScaledSize(scaled);
  }
  return reader.read();
}

}  // namespace nerovik::account
