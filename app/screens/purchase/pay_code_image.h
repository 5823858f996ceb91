#pragma once

#include <QImage>
#include <QString>

namespace nerovik::purchase {

// The pay code as a QR image for the code box: error correction L, the smallest version that
// fits, no quiet zone (the box's margin is it), square modules without anti-aliasing in
// #0D0E10 on the box's #FBFBFC. A null image when the text cannot be encoded.
QImage payCodeImage(const QString& text, int sizePx = 172);

}  // namespace nerovik::purchase
