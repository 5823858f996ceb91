#pragma once
// Pictures are decoded at the size they are shown at, never larger: a 4000-pixel screenshot in
// a 220-pixel bubble costs a 220-pixel image, not a 4000-pixel one.
#include <QByteArray>
#include <QImage>
#include <QSize>

namespace nerovik::account {

// The picture in `bytes`, decoded so that it is no wider than `wanted`'s width (or, with no
// width, no higher than its height), keeping its proportions; at full size when `wanted` is
// empty or larger. A null image when the bytes hold no picture.
QImage decodePicture(const QByteArray& bytes, QSize wanted);

}  // namespace nerovik::account
