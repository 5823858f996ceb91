/*
 * Paints two Qt Quick items: a named SVG icon in a single colour, and a logo made of lines and
 * ellipses in two colours. The setters store what paint reads later. For an icon, paint goes from
 * the name to a resource path, to a cached renderer and to an off-screen image that is coloured
 * before it reaches the screen.
 */
#include "app/ui/app_icon.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <memory>

#include "app/ui/painted_property.h"

namespace nerovik::ui {
namespace {

// Each path is parsed once and its renderer is kept until the program ends. The reference points
// to the shared object and not into the hash, so it stays valid when the hash grows.
QSvgRenderer& rendererFor(const QString& path) {
  static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
  auto& slot = cache[path];
  if (!slot) slot = std::make_shared<QSvgRenderer>(path);
  return *slot;
}

// Opacity does not count: the logo is drawn in the colours' opaque forms.
QColor opaque(QColor colour) {
  colour.setAlpha(255);
  return colour;
}

}  // namespace

QString appIconPath(const QString& name) {
  const QString path = QStringLiteral(":/nerovik/icons/") + name + QStringLiteral(".svg");
  // An empty or unknown name falls through to a fixed icon, so a wrong name still draws something.
  if (!name.isEmpty() && QFile::exists(path)) return path;
  return QStringLiteral(":/nerovik/icons/more_horiz.svg");
}

AppIconGlyph::AppIconGlyph(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void AppIconGlyph::setName(const QString& name) {
  setPaintedProperty(*this, name_, name, &AppIconGlyph::changed);
}

void AppIconGlyph::setColor(const QColor& color) {
  setPaintedProperty(*this, color_, color, &AppIconGlyph::changed);
}

void AppIconGlyph::paint(QPainter* painter) {
  // Counted in device pixels and rounded up, so the glyph stays sharp on scaled screens: 24 units
  // at a ratio of 1.3 are 31.2, hence 32 pixels.
  const QSize size(static_cast<int>(std::ceil(width() * painter->device()->devicePixelRatioF())),
                   static_cast<int>(std::ceil(height() * painter->device()->devicePixelRatioF())));
  if (size.isEmpty()) return;
  // The glyph is black on transparent: draw it, then keep its shape in the wanted colour.
  QImage glyph(size, QImage::Format_ARGB32_Premultiplied);
  glyph.fill(Qt::transparent);
  {
    // The block ends this painter before the image is drawn below.
    QPainter p(&glyph);
    p.setRenderHint(QPainter::Antialiasing);
    rendererFor(appIconPath(name_)).render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    // SourceIn replaces the colour but scales it by the alpha already there, so the smooth edges
    // survive.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(glyph.rect(), color_);
  }
  painter->drawImage(QRectF(0, 0, width(), height()), glyph);
}

AppLogoItem::AppLogoItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void AppLogoItem::setInk(const QColor& colour) {
  ink_ = colour;
  emit changed();
  update();
}

void AppLogoItem::setAccent(const QColor& colour) {
  accent_ = colour;
  emit changed();
  update();
}

void AppLogoItem::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  // From here on positions and pen widths count in a square of 64 by 64, stretched to the item's
  // size.
  painter->scale(width() / 64.0, height() / 64.0);
  const QColor ink = opaque(ink_);
  const QColor accent = opaque(accent_);
  QPen legs(ink, 7.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter->setPen(legs);
  painter->drawLine(QPointF(17, 50), QPointF(30, 20));
  painter->drawLine(QPointF(47, 50), QPointF(34, 20));
  painter->setPen(Qt::NoPen);
  painter->setBrush(ink);
  painter->drawEllipse(QPointF(32, 15), 7, 7);
  // The shift and tilt are for the ring alone; restore() brings back the 64 grid for the last dot.
  painter->save();
  painter->translate(32, 38);
  painter->rotate(-12);
  painter->setBrush(Qt::NoBrush);
  painter->setPen(QPen(accent, 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter->drawEllipse(QPointF(0, 0), 21, 5.5);
  painter->restore();
  painter->setPen(Qt::NoPen);
  painter->setBrush(accent);
  painter->drawEllipse(QPointF(51.5, 33.6), 3.2, 3.2);
}

}  // namespace nerovik::ui
