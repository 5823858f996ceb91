#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

// Where places lie on the region map: longitude and latitude in degrees to map units (x from 0
// at 30° west eastwards round the globe, y from 0 at 74° north southwards, Mercator in between),
// the region codes' cities, and the part of the map a panel shows.
namespace nerovik::lines {

QPointF projectLonLat(double longitude, double latitude);

// The map point of a region code (any case); none for a code the map has no city for.
std::optional<QPointF> coordinatesOf(const QString& code);

// The part of the map a panel of `size` shows: framed on Asia, shifted just enough that the
// marker stays clear of the left 10 %, the right 22 %, the bottom 10 % and the content laid over
// the top `overlayTop` pixels.
QRectF mapViewport(QSizeF size, std::optional<QPointF> marker, double overlayTop);

}  // namespace nerovik::lines
