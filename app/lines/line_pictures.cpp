#include "app/lines/line_pictures.h"

#include <QQmlContext>
#include <QQmlEngine>

#include "app/lines/earth_player.h"
#include "app/lines/flag_icon.h"
#include "app/lines/region_map.h"

namespace nerovik::lines {

void exposeLinePictures(QQmlEngine& engine) {
  engine.rootContext()->setContextProperty(QStringLiteral("flagCodes"), flagCodes());
  // The engine owns its image providers.
  engine.addImageProvider(QStringLiteral("flags"), new FlagImageProvider());
  engine.addImageProvider(QStringLiteral("regionmap"), new RegionMapProvider());
  // The sign-in globe's frames; the load starts here, early, and the pages do not wait for it.
  ui::setEarthFrames(&EarthPlayer::shared());
}

}  // namespace nerovik::lines
