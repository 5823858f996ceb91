#pragma once

#include <QString>

#include "app/panel/remote_config.h"

namespace nerovik::ui {

// The newest Windows release the configuration announces; empty when it names none for Windows.
QString latestVersionForWindows(const panel::RemoteConfig& config);
inline QString latestVersion(const panel::RemoteConfig& config) {
  return latestVersionForWindows(config);
}
// A newer Windows release than `current` is announced.
bool hasUpdate(const panel::RemoteConfig& config, const QString& current);
// That release must be installed: forced outright, or `current` is below the minimum version.
bool isUpdateForced(const panel::RemoteConfig& config, const QString& current);

}  // namespace nerovik::ui
