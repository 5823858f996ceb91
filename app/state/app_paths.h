#pragma once

#include <QString>

namespace nerovik::state {

// The application's home directory and the paths built from it. The directory is resolved once
// (shell::HomeDir) and shared by everyone who builds a path.
class AppPaths {
 public:
  static const AppPaths& instance();
  explicit AppPaths(QString homeDir);

  const QString& homeDir() const { return homeDir_; }
  QString profilesDir() const;
  // The file that holds one profile's subscription content.
  QString profilePath(const QString& profileId) const;

 private:
  QString homeDir_;
};

}  // namespace nerovik::state
