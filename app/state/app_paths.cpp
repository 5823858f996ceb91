#include "app/state/app_paths.h"

#include <QDir>

#include "app/shell/app_paths.h"

namespace nerovik::state {

const AppPaths& AppPaths::instance() {
  static const AppPaths paths(shell::HomeDir());
  return paths;
}

AppPaths::AppPaths(QString homeDir) : homeDir_(std::move(homeDir)) {}

QString AppPaths::profilesDir() const {
  return QDir(homeDir_).filePath(QStringLiteral("profiles"));
}

QString AppPaths::profilePath(const QString& profileId) const {
  return QDir(profilesDir()).filePath(profileId + QStringLiteral(".yaml"));
}

}  // namespace nerovik::state
