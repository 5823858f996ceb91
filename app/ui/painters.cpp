/*
 * Draws four small shapes with QPainter, each laid out from the item's current width and height.
 * Setters store a value, signal and ask for a repaint; paint later reads the stored fields and
 * changes none of them. All setters but setImage go through setPaintedProperty, so an equal value
 * costs no repaint.
 */
#include "app/ui/painters.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

#include "app/ui/painted_property.h"

namespace nerovik::ui {

DashedLinePainter::DashedLinePainter(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void DashedLinePainter::setColor(const QColor& color) {
  setPaintedProperty(*this, color_, color, &DashedLinePainter::colorChanged);
}

void DashedLinePainter::paint(QPainter* painter) {
  // One step is a dash plus its gap: at width 20 the dashes start at 0, 7 and 14, and at width 0
  // none is drawn.
  for (double x = 0; x < width(); x += 7)
    painter->fillRect(QRectF(x, 0, 4, height()), color_);
}

DotsPainter::DotsPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void DotsPainter::setColor(const QColor& color) {
  setPaintedProperty(*this, color_, color, &DotsPainter::changed);
}

void DotsPainter::setPhase(double phase) {
  // The repaint test looks at the colour; a new phase draws too, as it moves the dots.
  setPaintedProperty(*this, phase_, phase, &DotsPainter::changed);
}

void DotsPainter::paint(QPainter* painter) {
  const double h = height();
  const double e = 0.36 * h;
  // Spreads the dots edge to edge. At 30 by 20, e is 7.2 and the step 11.4, so they start at 0,
  // 11.4 and 22.8 and the last ends at 30.
  const double step = (width() - 3 * e) / 2 + e;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  for (int i = 0; i < 3; ++i) {
    // Each dot trails the one before by 0.16 of a cycle. fmod keeps the sign, so phase 0.1 gives
    // the second dot -0.06, wrapped to 0.94: at rest.
    double p = std::fmod(phase_ - 0.16 * i, 1.0);
    if (p < 0) p += 1;
    // Half a sine wave: s peaks at 1 when p is 0.18, putting the dot at the top and fully opaque;
    // at rest it sits at the bottom with alpha 0.45.
    const double s = p < 0.36 ? std::sin(std::numbers::pi * p / 0.36) : 0;
    QColor dot = color_;
    dot.setAlphaF(static_cast<float>(0.45 + 0.55 * s));
    const double top = h - e - s * (h - e);
    painter->setBrush(dot);
    painter->drawRoundedRect(QRectF(i * step, top, e, e), e / 2, e / 2);
  }
}

ProgressArcPainter::ProgressArcPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void ProgressArcPainter::setProgress(double progress) {
  setPaintedProperty(*this, progress_, progress, &ProgressArcPainter::progressChanged);
}

void ProgressArcPainter::paint(QPainter* painter) {
  // Inset by half the pen width, so the stroke stays inside the item.
  const QRectF box = QRectF(0, 0, width(), height()).adjusted(1.5, 1.5, -1.5, -1.5);
  QPen pen(color_, 3);
  pen.setCapStyle(Qt::RoundCap);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(pen);
  // The canvas measures angles clockwise from the x axis; QPainter counter-clockwise in 1/16°.
  const double startDegrees = (progress_ * 360.0) - 90.0;
  // Progress 0.25 gives 0°, the three o'clock point; the negative span runs clockwise from there.
  painter->drawArc(box, static_cast<int>(std::lround(-startDegrees * 16)),
                   static_cast<int>(std::lround(-99.0 * 16)));
}

FlagTilePainter::FlagTilePainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void FlagTilePainter::setImage(const QImage& image) {
  // Stored without a comparison, so setting an equal image still signals and repaints.
  image_ = image;
  emit changed();
  update();
}

void FlagTilePainter::setFillColor(const QColor& colour) {
  setPaintedProperty(*this, fillColor_, colour, &FlagTilePainter::changed);
}

void FlagTilePainter::setBorderColor(const QColor& colour) {
  setPaintedProperty(*this, borderColor_, colour, &FlagTilePainter::changed);
}

void FlagTilePainter::setRadius(double radius) {
  setPaintedProperty(*this, radius_, radius, &FlagTilePainter::changed);
}

void FlagTilePainter::paint(QPainter* painter) {
  const QRectF tile(0, 0, width(), height());
  painter->setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(tile, radius_, radius_);
  if (image_.isNull()) {
    painter->fillPath(shape, fillColor_);
  } else {
    // The restore drops the clip again, so the border below is drawn whole.
    painter->save();
    painter->setClipPath(shape);
    painter->drawImage(tile, image_);  // stretched to the tile, default (low) filtering
    painter->restore();
  }
  painter->setPen(QPen(borderColor_, 0.5));
  painter->setBrush(Qt::NoBrush);
  painter->drawRoundedRect(tile.adjusted(0.25, 0.25, -0.25, -0.25), radius_, radius_);
}

}  // namespace nerovik::ui
