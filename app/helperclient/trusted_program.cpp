#include "app/helperclient/trusted_program.h"

#include <stdlib.h>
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

// A directory above the program's: whoever may rename its entries may swap the program's
// directory for one of their own. Root's sticky directories (/tmp) let no one rename what is
// not theirs.
bool protectsItsEntries(const struct stat& info) {
  if (onlyRootWrites(info)) return true;
  return info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0;
}

// Every directory from `directory`'s parent up to "/" protects its entries; `reason` names the
// first that does not.
bool ancestorsProtect(QString directory, QString* reason) {
  while (directory != QStringLiteral("/") && !directory.isEmpty()) {
    directory = QFileInfo(directory).absolutePath();
    struct stat info {};
    if (::stat(directory.toLocal8Bit().constData(), &info) != 0 || !protectsItsEntries(info)) {
      *reason = QStringLiteral("a directory above it is not protected by root: ") + directory;
      return false;
    }
  }
  return true;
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
  // The directories above, both as named and where links in the name lead.
  if (!ancestorsProtect(directory, reason)) return false;
  char* real = ::realpath(directory.toLocal8Bit().constData(), nullptr);
  const QString realDirectory = real != nullptr ? QString::fromLocal8Bit(real) : QString();
  ::free(real);
  if (realDirectory.isEmpty()) {
    *reason = QStringLiteral("directory not found: ") + directory;
    return false;
  }
  return ancestorsProtect(realDirectory, reason);
}

}  // namespace nerovik::helperclient
