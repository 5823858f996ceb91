#include "app/lines/line_pictures.h"

#include <algorithm>
#include <cmath>

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>

#include "app/lines/earth_player.h"
#include "app/lines/flag_icon.h"
#include "app/lines/region_map.h"

namespace nerovik::lines {
namespace {

// "image://statuspill/<tint AARRGGBB>/<ink RRGGBB>/<width>x<height>/<text px>/<pixel ratio>/
// <text>": a row's status pill whole, its rounded fill in the (partly transparent) tint with the
// dot and the text in the ink, centred, as the row shows it, at the screen's pixel ratio. One
// picture per pill instead of a dot, a text and three shapes: the rows' pills then draw as a few
// quads of one shared picture texture in every frame of a scroll.
class StatusPillProvider final : public QQuickImageProvider {
 public:
  StatusPillProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize&) override {
    const QColor tint(QLatin1Char('#') + id.section('/', 0, 0));
    const QColor ink(QLatin1Char('#') + id.section('/', 1, 1));
    const QStringList box = id.section('/', 2, 2).split('x');
    const QSizeF logical(std::clamp(box.value(0).toDouble(), 0.0, 512.0),
                         std::clamp(box.value(1).toDouble(), 0.0, 128.0));
    const double textPixels = std::clamp(id.section('/', 3, 3).toDouble(), 1.0, 96.0);
    const double pixelRatio = std::clamp(id.section('/', 4, 4).toDouble(), 1.0, 4.0);
    const QString text = id.section('/', 5);
    QImage pill((logical * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    pill.fill(Qt::transparent);
    if (tint.isValid() && ink.isValid() && !pill.isNull()) {
      // Text sizes are given in pixels; the picture's resolution turns them into points.
      pill.setDotsPerMeterX(3780);
      pill.setDotsPerMeterY(3780);
      QPainter painter(&pill);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.scale(pixelRatio, pixelRatio);
      painter.setPen(Qt::NoPen);
      painter.setBrush(tint);
      const double radius = logical.height() / 2;
      painter.drawRoundedRect(QRectF(QPointF(0, 0), logical), radius, radius);
      QFont font = QGuiApplication::font();
      font.setPointSizeF(textPixels * 72.0 / pill.logicalDpiY());
      font.setWeight(QFont::DemiBold);
      const QFontMetricsF metrics(font, &pill);
      const double dot = 6;
      const double gap = 5;
      // Whole pixels, as the row's own items sit.
      const double left =
          std::round((logical.width() - dot - gap - metrics.horizontalAdvance(text)) / 2);
      const double middle = logical.height() / 2;
      painter.setBrush(ink);
      painter.drawEllipse(QRectF(left, std::round(middle - dot / 2), dot, dot));
      painter.setFont(font);
      painter.setPen(ink);
      const double top = std::round(middle - metrics.height() / 2);
      painter.drawText(QPointF(left + dot + gap, top + metrics.ascent()), text);
    }
    pill.setDevicePixelRatio(pixelRatio);
    if (size != nullptr) *size = pill.size();
    return pill;
  }
};

}  // namespace

void exposeLinePictures(QQmlEngine& engine) {
  engine.rootContext()->setContextProperty(QStringLiteral("flagCodes"), flagCodes());
  // The engine owns its image providers.
  engine.addImageProvider(QStringLiteral("flags"), new FlagImageProvider());
  engine.addImageProvider(QStringLiteral("regionmap"), new RegionMapProvider());
  engine.addImageProvider(QStringLiteral("statuspill"), new StatusPillProvider());
  // The sign-in globe's frames; the load starts here, early, and the pages do not wait for it.
  ui::setEarthFrames(&EarthPlayer::shared());
}

}  // namespace nerovik::lines
