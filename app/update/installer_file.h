#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace nerovik::update {

// The downloaded installer: a file in a fresh directory of its own (mode 0700, named
// "nerovik-update-" and random letters), written and later checked and started through the one
// descriptor that created it. Whatever happens to the path after the checks, the bytes checked
// are the bytes started. The directory and file stay when the object goes (the installer runs
// from there after the app has quit).
class InstallerFile {
 public:
  enum class Check { installer, notInstaller, digestMismatch };

  // Creates the directory under `tempRoot` and the file "Nerovik-setup-" + `version` (only
  // 0-9, A-Z, a-z and "." kept) + ".exe" in it; nullptr with `error` set when that fails.
  static std::unique_ptr<InstallerFile> create(const QString& tempRoot, const QString& version,
                                               QString* error);
  ~InstallerFile();
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;

  bool append(const QByteArray& data);
  qint64 size() const { return size_; }

  // Reads the file back through the descriptor: "MZ" first, then the SHA-256 (lower-case hex)
  // against `expectedDigest`.
  Check check(const QString& expectedDigest) const;
  // Deletes the file (errors ignored); the descriptor stays open.
  void remove();

  QString path() const { return path_; }
  QString directory() const { return directory_; }
  // A path that opens this very file as long as this object lives (this process's descriptor).
  QString openFilePath() const;

 private:
  InstallerFile(int fd, QString directory, QString path);

  int fd_ = -1;
  QString directory_;
  QString path_;
  qint64 size_ = 0;
};

// "Nerovik-setup-" + the version with every character outside 0-9, A-Z, a-z and "." left out
// + ".exe".
QString installerFileName(const QString& version);

}  // namespace nerovik::update
