#include "app/helperclient/trusted_program.h"

#include <sys/stat.h>

#include <QFileInfo>

namespace nerovik::helperclient {

namespace {

// Root owns it and only root may write it.
bool onlyRootWrites(const struct stat& info) {
  if (info.st_uid != 0) return false;
  if ((info.st_mode & S_IWOTH) != 0) return false;
  return (info.st_mode & S_IWGRP) == 0 || info.st_gid == 0;
}

}  // namespace

bool isTrustedForElevation(const QString& path, QString* reason) {
  struct stat file {};
  const QByteArray native = path.toLocal8Bit();
  if (::lstat(native.constData(), &file) != 0 || !S_ISREG(file.st_mode)) {
    *reason = QStringLiteral("not a regular file: ") + path;
    return false;
  }
  if (!onlyRootWrites(file)) {
    *reason = QStringLiteral("not owned and protected by root: ") + path;
    return false;
  }
  const QString directory = QFileInfo(path).absolutePath();
  struct stat dir {};
  if (::stat(directory.toLocal8Bit().constData(), &dir) != 0 || !onlyRootWrites(dir)) {
    *reason = QStringLiteral("directory not owned and protected by root: ") + directory;
    return false;
  }
  return true;
}

}  // namespace nerovik::helperclient
