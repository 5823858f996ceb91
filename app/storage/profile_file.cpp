/*
 * Maps a profile's id to its YAML file and finds, creates or dates that file. The path is worked
 * out anew in each call and nothing is kept between calls, so an answer holds only for the moment
 * it was asked.
 */
#include "app/storage/profile_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace nerovik::storage {

QString profilePath(const QString& profilesDir, const records::Profile& profile) {
  return QDir(profilesDir).filePath(QString::fromStdString(profile.id) + QStringLiteral(".yaml"));
}

QString profileFile(const QString& profilesDir, const records::Profile& profile) {
  const QString path = profilePath(profilesDir, profile);
  if (QFileInfo::exists(path)) return path;
  QFile file(path);
  // The directory has to come first, since opening a file for writing creates no parent
  // directories.
  if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly)) {
    throw std::runtime_error(("cannot create " + path + ": " + file.errorString()).toStdString());
  }
  return path;
}

bool profileFileExists(const QString& profilesDir, const records::Profile& profile) {
  return QFileInfo::exists(profilePath(profilesDir, profile));
}

std::optional<qint64> profileFileModifiedTime(const QString& profilesDir,
                                              const records::Profile& profile) {
  const QFileInfo info(profilePath(profilesDir, profile));
  if (!info.exists()) return std::nullopt;
  // The clock value is in milliseconds, so the last three digits of the result are always 0.
  return info.lastModified().toMSecsSinceEpoch() * 1000;
}

}  // namespace nerovik::storage
