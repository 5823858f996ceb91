#include "app/lines/line_pictures.h"

#include <algorithm>

#include <QColor>
#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>

#include "app/lines/earth_player.h"
#include "app/lines/flag_icon.h"
#include "app/lines/region_map.h"

namespace nerovik::lines {
namespace {

// "image://pillends/<left|right>/<AARRGGBB>/<height>": one rounded end of a pill `height` high,
// half as wide, in the colour (partly transparent as given). A pill of ends and an opaque middle
// keeps the text over it clear of its blended parts, so that the texts of many rows can share
// draws.
class PillEndProvider final : public QQuickImageProvider {
 public:
  PillEndProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize&) override {
    const bool left = id.section('/', 0, 0) == QLatin1String("left");
    const QColor colour(QLatin1Char('#') + id.section('/', 1, 1));
    const int height = std::max(0, id.section('/', 2, 2).toInt());
    QImage end(height / 2, height, QImage::Format_ARGB32_Premultiplied);
    end.fill(Qt::transparent);
    if (colour.isValid() && height > 0) {
      QPainter painter(&end);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
      painter.drawEllipse(QRectF(left ? 0 : -height / 2, 0, height, height));
    }
    if (size != nullptr) *size = end.size();
    return end;
  }
};

}  // namespace

void exposeLinePictures(QQmlEngine& engine) {
  engine.rootContext()->setContextProperty(QStringLiteral("flagCodes"), flagCodes());
  // The engine owns its image providers.
  engine.addImageProvider(QStringLiteral("flags"), new FlagImageProvider());
  engine.addImageProvider(QStringLiteral("regionmap"), new RegionMapProvider());
  engine.addImageProvider(QStringLiteral("pillends"), new PillEndProvider());
  // The sign-in globe's frames; the load starts here, early, and the pages do not wait for it.
  ui::setEarthFrames(&EarthPlayer::shared());
}

}  // namespace nerovik::lines
