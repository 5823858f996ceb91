/*
 * Paints the region map of a panel and serves it to QML as an image. The provider splits the id
 * into its parts, works out the label and calls renderRegionMap under a lock. The renderer clips
 * to the panel's outline, fills the background, draws land and borders in map units, then goes
 * back to pixels for the marker and its chip.
 */
#include "app/lines/region_map.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "app/lines/map_geometry.h"
#include "app/lines/map_projection.h"
#include "app/lines/region_names.h"

namespace nerovik::lines {

// The colours are matched to the fields of MapColours by position, so both lists must change
// together with the order of that struct.
MapColours mapColours(bool dark) {
  if (dark)
    return {QColor(0x10, 0x19, 0x27), QColor(0x1D, 0x2A, 0x3D), QColor(0x2E, 0x3E, 0x55),
            QColor(0x3E, 0x8E, 0xF7), QColor(0x1F, 0x27, 0x33), QColor(0x33, 0x3D, 0x4C),
            QColor(0xF2, 0xF4, 0xF7)};
  return {QColor(0xDD, 0xEA, 0xF7), QColor(0xFF, 0xFF, 0xFF), QColor(0xC3, 0xD3, 0xE6),
          QColor(0x2F, 0x7B, 0xF6), QColor(0xFF, 0xFF, 0xFF), QColor(0xD9, 0xE1, 0xEC),
          QColor(0x11, 0x18, 0x27)};
}

namespace {

// The panel's outline with its four corner radii.
QPainterPath panelShape(QSizeF size, const MapCorners& c) {
  // The outline runs clockwise from the top left. Each arc gets a box of twice the radius and
  // turns by -90 because Qt counts angles anticlockwise. With radius 0 the box is null and arcTo
  // adds nothing, which leaves a square corner.
  QPainterPath shape;
  const double w = size.width();
  const double h = size.height();
  shape.moveTo(c.topLeft, 0);
  shape.lineTo(w - c.topRight, 0);
  shape.arcTo(w - 2 * c.topRight, 0, 2 * c.topRight, 2 * c.topRight, 90, -90);
  shape.lineTo(w, h - c.bottomRight);
  shape.arcTo(w - 2 * c.bottomRight, h - 2 * c.bottomRight, 2 * c.bottomRight, 2 * c.bottomRight, 0,
              -90);
  shape.lineTo(c.bottomLeft, h);
  shape.arcTo(0, h - 2 * c.bottomLeft, 2 * c.bottomLeft, 2 * c.bottomLeft, 270, -90);
  shape.lineTo(0, c.topLeft);
  shape.arcTo(0, 0, 2 * c.topLeft, 2 * c.topLeft, 180, -90);
  shape.closeSubpath();
  return shape;
}

}  // namespace

QImage renderRegionMap(MapGeometry* geometry, QSize size, const QString& code, double overlayTop,
                       const MapColours& colours, const MapCorners& corners, const QString& label) {
  // At least one pixel, since QPainter cannot paint on a null image.
  QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, and those outside the clip are not painted later.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setClipPath(panelShape(QSizeF(image.size()), corners));
  painter.fillRect(image.rect(), colours.background);
  if (geometry == nullptr || size.isEmpty()) return image;
  const std::optional<QPointF> marker = coordinatesOf(code);
  const QRectF view = mapViewport(QSizeF(size), marker, overlayTop);
  // The window has the panel's proportions, so one factor serves both axes.
  const double scale = size.width() / view.width();
  const auto [land, border] = geometry->pathsFor(view);
  painter.save();
  painter.scale(scale, scale);
  // Qt applies the later call to a point first: the window's corner is subtracted, then the result
  // is scaled. The marker's position below uses the same formula, so the two must stay in step.
  painter.translate(-view.topLeft());
  painter.fillPath(land, colours.land);
  // Divided by the scale so that the border stays 0.8 pixels wide at any zoom.
  painter.strokePath(border, QPen(colours.border, 0.8 / scale));
  painter.restore();
  if (marker) {
    const QPointF at = (*marker - view.topLeft()) * scale;
    QColor halo = colours.marker;
    halo.setAlphaF(0.2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(halo);
    painter.drawEllipse(at, 7 + 7, 7 + 7);
    painter.setBrush(Qt::white);
    painter.drawEllipse(at, 7, 7);
    painter.setBrush(colours.marker);
    painter.drawEllipse(at, 4.5, 4.5);
    if (!label.isEmpty()) {
      QFont font = painter.font();
      font.setPixelSize(12);
      font.setWeight(QFont::DemiBold);
      painter.setFont(font);
      const double width = QFontMetricsF(font).horizontalAdvance(label) + 16;
      // On a panel 400 pixels wide the chip changes sides past x 288; a marker at 300 gets a chip
      // whose right edge is at 286.
      const bool leftOfMarker = at.x() > 0.72 * size.width();
      const QRectF chip(leftOfMarker ? at.x() - 14 - width : at.x() + 14, at.y() - 12, width, 24);
      painter.setPen(QPen(colours.chipBorder, 1));
      painter.setBrush(colours.chip);
      painter.drawRoundedRect(chip.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
      painter.setPen(colours.chipText);
      painter.drawText(chip, Qt::AlignCenter, label);
    }
  }
  return image;
}

// For example "HK/600x236/84/dark/0,21,21,0/en" gives a dark map with square left corners and the
// label Hong Kong. Missing or unreadable numbers become 0; any theme but "dark" is light, and any
// language but "en" is Chinese. The size the caller asks for is ignored.
QImage RegionMapProvider::requestImage(const QString& id, QSize* size, const QSize&) {
  // "<code>/<width>x<height>/<overlay top>/<light|dark>/<tl,tr,br,bl>/<zh|en>"
  const QString code = id.section('/', 0, 0);
  const QStringList dimensions = id.section('/', 1, 1).split('x');
  const QSize pixels(dimensions.value(0).toInt(), dimensions.value(1).toInt());
  const double overlayTop = id.section('/', 2, 2).toDouble();
  const bool dark = id.section('/', 3, 3) == QLatin1String("dark");
  const QStringList radii = id.section('/', 4, 4).split(',');
  const MapCorners corners{radii.value(0).toDouble(), radii.value(1).toDouble(),
                           radii.value(2).toDouble(), radii.value(3).toDouble()};
  const bool english = id.section('/', 5, 5) == QLatin1String("en");
  const QString label =
      coordinatesOf(code) ? regionDisplayName(code.toStdString(), english) : QString();
  QImage image;
  if (pixels.width() <= 0 || pixels.height() <= 0) {
    image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);  // a panel not laid out yet
    image.fill(Qt::transparent);
  } else {
    // Held for the whole drawing, because the geometry is shared and Qt Quick may request images
    // from several threads.
    std::lock_guard hold(lock_);
    image = renderRegionMap(MapGeometry::shared(), pixels, code, overlayTop, mapColours(dark),
                            corners, label);
  }
  if (size != nullptr) *size = image.size();
  return image;
}

}  // namespace nerovik::lines
