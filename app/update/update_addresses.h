#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "app/panel/remote_config.h"

namespace nerovik::update {

// Where the Windows client is downloaded from: the per-platform address, else the general one,
// else the site, else the service's own site.
QString windowsDownloadAddress(const panel::RemoteConfig& config);

// The SHA-256 the Windows installer must have, lower-case: the per-platform digest; none (empty)
// when only a per-platform address is given (a general digest does not describe it); else the
// general digest.
QString expectedInstallerDigest(const panel::RemoteConfig& config);

// The download address when it is an http(s) address of an ".exe" (any case) and a digest is
// announced; otherwise nullopt, and the dialog offers the browser instead.
std::optional<QUrl> installerAddress(const panel::RemoteConfig& config);

// The changelog as list lines without their bullets or numbers; one fallback line when none.
QStringList changelogLines(const QString& changelog);

}  // namespace nerovik::update
