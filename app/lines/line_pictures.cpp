#include "app/lines/line_pictures.h"

#include <QQmlContext>
#include <QQmlEngine>

#include "app/lines/flag_icon.h"
#include "app/lines/region_map.h"

namespace nerovik::lines {

void exposeLinePictures(QQmlEngine& engine) {
  engine.rootContext()->setContextProperty(QStringLiteral("flagCodes"), flagCodes());
  // The engine owns its image providers.
  engine.addImageProvider(QStringLiteral("flags"), new FlagImageProvider());
  engine.addImageProvider(QStringLiteral("regionmap"), new RegionMapProvider());
}

}  // namespace nerovik::lines
