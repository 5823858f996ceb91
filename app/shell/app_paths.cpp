/*
 * Caches the path on the first call, so the application and organisation names it is built from
 * must be set before then.
 */
#include "app/shell/app_paths.h"

#include <QDir>
#include <QStandardPaths>

namespace nerovik::shell {

QString HomeDir() {
  static const QString dir = [] {
    QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(path);
    return path;
  }();
  return dir;
}

}  // namespace nerovik::shell
