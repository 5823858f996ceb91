#pragma once

#include <qcoro/qcorotask.h>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace nerovik::update {

class InstallerFile;
class InstallerLauncher;

// The largest installer we download.
inline constexpr qint64 kMaxInstallerSize = qint64{512} << 20;

// Cancels a running download.
class DownloadCancel {
 public:
  void cancel() {
    cancelled_ = true;
    if (abort_) abort_();
  }
  bool cancelled() const { return cancelled_; }
  void setAbort(std::function<void()> abort) { abort_ = std::move(abort); }

 private:
  bool cancelled_ = false;
  std::function<void()> abort_;
};

struct InstallRequest {
  QUrl address;
  QString version;         // the announced version, part of the file name
  QString expectedDigest;  // SHA-256 of the installer, lower-case hex; never empty here
  QNetworkAccessManager* network = nullptr;  // follows the app's proxy choice
  InstallerLauncher* launcher = nullptr;
  QString tempRoot;  // empty: the system's temporary directory
  qint64 maxSize = kMaxInstallerSize;
  std::shared_ptr<DownloadCancel> cancel = std::make_shared<DownloadCancel>();
  // Bytes received and expected (below 1: the server gave no length).
  std::function<void(qint64 received, qint64 total)> progress;
  // Asked after both checks, before the start: false when the dialog is gone (the file stays).
  std::function<bool()> stillWanted;
};

struct InstallOutcome {
  enum class Kind { started, cancelled, dropped, failed };
  Kind kind = Kind::failed;
  QString message;  // the user text, when failed
  QString file;     // the installer's path, once created
  // Started: the checked file, held open; keep it until the app quits, so that the elevated
  // start can still open it.
  std::shared_ptr<InstallerFile> installer;
};

// Downloads the installer into a fresh directory, checks it ("MZ", then the digest) through the
// open file and only then starts that file through the launcher. Never throws.
QCoro::Task<InstallOutcome> downloadAndInstall(InstallRequest request);

// User texts of the update dialog.
QString notInstallerText();
QString digestMismatchText();
QString downloadFailedText();
QString elevationRefusedText();

}  // namespace nerovik::update
