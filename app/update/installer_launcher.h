#pragma once

#include <qcoro/qcorotask.h>
#include <QStringList>

namespace platform::elevation {
class Elevation;
}

namespace nerovik::update {

class InstallerFile;

// The parameters the installer gets: silent, no questions, no restart, relaunch us afterwards.
inline const QStringList kInstallerParameters = {
    QStringLiteral("/SILENT"), QStringLiteral("/SUPPRESSMSGBOXES"), QStringLiteral("/NORESTART"),
    QStringLiteral("/SP-"), QStringLiteral("/NVRELAUNCH")};

// Starting a checked installer with administrator rights.
class InstallerLauncher {
 public:
  enum class Result { started, refused, unavailable };
  virtual ~InstallerLauncher() = default;
  virtual QCoro::Task<Result> start(const InstallerFile& file, QStringList parameters) = 0;
};

// Linux has no installer of the app: installing is unavailable there.
class UnavailableInstallerLauncher : public InstallerLauncher {
 public:
  QCoro::Task<Result> start(const InstallerFile& file, QStringList parameters) override;
};

// Starts the installer elevated from the open, checked file (never by its path, which could
// name another file by then); the elevation prompt runs on a worker thread.
class ElevatedInstallerLauncher : public InstallerLauncher {
 public:
  explicit ElevatedInstallerLauncher(::platform::elevation::Elevation& elevation)
      : elevation_(elevation) {}
  QCoro::Task<Result> start(const InstallerFile& file, QStringList parameters) override;

 private:
  ::platform::elevation::Elevation& elevation_;
};

}  // namespace nerovik::update
