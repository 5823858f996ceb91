#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace nerovik::core {

// The packaged asset under `key` ("assets/data/GeoIP.dat"); throws when it cannot be read.
using AssetReader = std::function<QByteArray(const QString& key)>;

// Reads the application's packaged assets from its Qt resources (":/" + key).
QByteArray readPackagedAsset(const QString& key);

// Copies the geodata files the core needs into `homeDir` (created when missing). A file that
// exists is never replaced; one that cannot be copied is logged and the others still are.
void copyGeoAssets(const QString& homeDir, const AssetReader& readAsset = readPackagedAsset);

}  // namespace nerovik::core
