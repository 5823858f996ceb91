#include "app/core/geo_assets.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <stdexcept>

#include "app/shell/app_log.h"

namespace nerovik::core {

QByteArray readPackagedAsset(const QString& key) {
  QFile file(QStringLiteral(":/") + key);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
  return file.readAll();
}

void copyGeoAssets(const QString& homeDir, const AssetReader& readAsset) {
  static const char* const kFiles[] = {"geoip.oskeldb", "GeoIP.dat", "GeoSite.dat", "ASN.mmdb"};
  try {
    if (!QDir().mkpath(homeDir)) throw std::runtime_error("cannot create " + homeDir.toStdString());
    for (const char* name : kFiles) {
      const QString path = QDir(homeDir).filePath(QString::fromLatin1(name));
      if (QFile::exists(path)) continue;
      try {
        const QByteArray bytes = readAsset(QStringLiteral("assets/data/") + name);
        // Written whole or not at all, so a half-copied file is never taken as present.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
            !file.commit()) {
          throw std::runtime_error(file.errorString().toStdString());
        }
      } catch (const std::exception& failure) {
        shell::AppLog::log(QStringLiteral("geo asset ") + name + QStringLiteral(" missing: ") +
                           QString::fromUtf8(failure.what()));
      }
    }
  } catch (const std::exception& failure) {
    shell::AppLog::log(QStringLiteral("initGeo failed: ") + QString::fromUtf8(failure.what()));
  }
}

}  // namespace nerovik::core
