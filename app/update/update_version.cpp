/*
 * Decides from the remote configuration whether Windows has a newer release and whether it must be
 * installed; each function builds on the one before it.
 */
#include "app/update/update_version.h"

#include "app/panel/version_compare.h"

namespace nerovik::ui {
namespace {

const QString kWindows = QStringLiteral("windows");

}  // namespace

QString latestVersionForWindows(const panel::RemoteConfig& config) {
  const auto& version = config.version;
  // A version pinned for Windows wins over the general one; a blank entry counts as absent.
  auto pinned = version.latests.find(kWindows);
  if (pinned != version.latests.end() && !pinned->second.trimmed().isEmpty())
    return pinned->second.trimmed();
  if (version.downloadUrls.empty()) return version.latest;
  auto url = version.downloadUrls.find(kWindows);
  const bool windowsUrl = url != version.downloadUrls.end() && !url->second.isEmpty();
  // Downloads are listed, but neither for Windows nor in general, so the release is not for this
  // platform.
  if (!windowsUrl && version.downloadUrl.isEmpty()) return {};
  return version.latest;
}

bool hasUpdate(const panel::RemoteConfig& config, const QString& current) {
  const QString latest = latestVersionForWindows(config);
  return !latest.isEmpty() && panel::compareVersions(latest, current) > 0;
}

bool isUpdateForced(const panel::RemoteConfig& config, const QString& current) {
  // Without a newer release even the force flag has no effect.
  if (!hasUpdate(config, current)) return false;
  const auto& version = config.version;
  return version.force ||
         (!version.minVersion.isEmpty() && panel::compareVersions(current, version.minVersion) < 0);
}

}  // namespace nerovik::ui
