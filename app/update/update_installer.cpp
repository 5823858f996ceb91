/*
 * Downloads an installer, checks it and starts it, reporting the result as an outcome with a text
 * for the user. downloadAndInstall() creates the target file, lets receive() fill it, and then
 * goes through cancel, completeness, content check and a last question to the caller before the
 * launcher runs. The order matters: nothing is started before the check has passed on the same
 * open file. The causes of a failed download go to the log, while the user sees a general text.
 */
#include "app/update/update_installer.h"

#include <qcoro/qcoronetworkreply.h>
#include <QDir>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "app/shell/app_log.h"
#include "app/shell/ui_language.h"
#include "app/update/installer_file.h"
#include "app/update/installer_launcher.h"

namespace nerovik::update {

QString notInstallerText() {
  return shell::pickText(QStringLiteral("下载的文件不是安装程序"),
                         QStringLiteral("The download is not an installer"));
}

QString digestMismatchText() {
  return shell::pickText(
      QStringLiteral("安装包校验失败（SHA-256 不一致），请重试或在浏览器中下载"),
      QStringLiteral(
          "Installer check failed (SHA-256 mismatch); retry or download in the browser"));
}

QString downloadFailedText() {
  return shell::pickText(
      QStringLiteral("下载失败，请检查网络后重试，或在浏览器中下载"),
      QStringLiteral("Download failed; check the network and retry, or download in the browser"));
}

// Shown for any launcher result other than started, so also where no elevated start is available.
QString elevationRefusedText() {
  return shell::pickText(
      QStringLiteral("没有获得管理员权限，安装已取消；点「重试」再来一次"),
      QStringLiteral(
          "Administrator permission was not granted; setup cancelled. Tap Retry to try again"));
}

namespace {

// Qt counts this limit from the last bytes transferred, so a slow download that keeps moving is
// not cut off.
constexpr int kReceiveLimitMs = 30'000;

// What went wrong while receiving; empty while all is well.
struct Transfer {
  qint64 total = 0;  // from "content-length"; 0 when not given
  QString problem;
};

// Receives the body into `file`, within the size limits; true when it arrived whole.
QCoro::Task<bool> receive(const InstallRequest& request, InstallerFile& file) {
  QNetworkRequest get(request.address);
  get.setTransferTimeout(kReceiveLimitMs);
  // The reply belongs to the network manager and may vanish with it while this coroutine waits;
  // the QPointer then becomes null.
  QPointer<QNetworkReply> reply = request.network->get(get);
  request.cancel->setAbort([reply] {
    if (reply) reply->abort();
  });
  Transfer transfer;
  // The first problem is kept. abort() makes the reply report an error of its own, which must not
  // hide the real cause.
  auto stop = [&transfer, reply](QString problem) {
    if (transfer.problem.isEmpty()) transfer.problem = std::move(problem);
    if (reply) reply->abort();
  };
  // Refuses an oversized installer as soon as its header is known, before the body is fetched.
  QObject::connect(reply.data(), &QNetworkReply::metaDataChanged, reply.data(), [&, reply] {
    bool known = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    transfer.total = known ? length : 0;
    if (transfer.total > request.maxSize) stop(QStringLiteral("installer too large"));
  });
  QObject::connect(reply.data(), &QNetworkReply::readyRead, reply.data(), [&, reply] {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body of an error page must not get into the file. A status of 0 means none is known yet;
    // the check after the end treats it as a failure.
    if (status != 0 && (status < 200 || status > 299)) {
      stop(QStringLiteral("HTTP status ") + QString::number(status));
      return;
    }
    const QByteArray chunk = reply->readAll();
    // With an announced length of 1000 and 900 bytes stored, a chunk of 200 gives 1100 and stops
    // the transfer. Without a length, maxSize is the limit.
    const qint64 limit = transfer.total > 0 ? transfer.total : request.maxSize;
    if (file.size() + chunk.size() > limit) {
      stop(QStringLiteral("more bytes than announced"));
      return;
    }
    if (!file.append(chunk)) {
      stop(QStringLiteral("cannot write the download file"));
      return;
    }
    if (request.progress) request.progress(file.size(), transfer.total);
  });
  auto finished = qCoro(reply.data()).waitForFinished();
  co_await std::move(finished);
  // The reply was destroyed during the wait, so there is nothing left to ask it.
  if (!reply) co_return false;
  // From here on a cancel just sets its flag, which downloadAndInstall() reads.
  request.cancel->setAbort({});
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (transfer.problem.isEmpty() && reply->error() != QNetworkReply::NoError) {
    transfer.problem = reply->errorString();
  }
  if (transfer.problem.isEmpty() && (status < 200 || status > 299)) {
    transfer.problem = QStringLiteral("HTTP status ") + QString::number(status);
  }
  // Can be judged only when a length was announced; otherwise the end of the reply counts as the
  // end of the file.
  if (transfer.problem.isEmpty() && transfer.total > 0 && file.size() != transfer.total) {
    transfer.problem = QStringLiteral("the body ended early");
  }
  // The coroutine may be resumed from one of the reply's own signals, so the reply is deleted
  // later from the event loop.
  reply->deleteLater();
  // A cancel also aborts the reply and leaves an error behind, but the user wanted it, so it is
  // not logged.
  if (!transfer.problem.isEmpty() && !request.cancel->cancelled()) {
    shell::AppLog::log(QStringLiteral("update download failed: ") + transfer.problem);
  }
  co_return transfer.problem.isEmpty();
}

}  // namespace

QCoro::Task<InstallOutcome> downloadAndInstall(InstallRequest request) {
  InstallOutcome outcome;
  QString error;
  const QString root = request.tempRoot.isEmpty() ? QDir::tempPath() : request.tempRoot;
  std::unique_ptr<InstallerFile> file = InstallerFile::create(root, request.version, &error);
  if (!file) {
    shell::AppLog::log(QStringLiteral("update download failed: ") + error);
    outcome.message = downloadFailedText();
    co_return outcome;
  }
  // Set before anything can go wrong, so failed and cancelled outcomes name the path too, even
  // when the file has been removed.
  outcome.file = file->path();
  // receive() holds references to request and file. Both live in this coroutine's frame until it
  // has finished.
  auto receiving = receive(request, *file);
  const bool whole = co_await std::move(receiving);
  // Must come before the test of `whole`: an aborted transfer is incomplete as well and would be
  // shown as a failed download.
  if (request.cancel->cancelled()) {
    file->remove();
    outcome.kind = InstallOutcome::Kind::cancelled;
    co_return outcome;
  }
  if (!whole) {
    file->remove();
    outcome.message = downloadFailedText();
    co_return outcome;
  }
  // Both checks read the open file, which is also what gets started.
  switch (file->check(request.expectedDigest)) {
    // The file stays on disk here, while a digest mismatch below removes it.
    case InstallerFile::Check::notInstaller:
      outcome.message = notInstallerText();
      co_return outcome;
    case InstallerFile::Check::digestMismatch:
      file->remove();
      outcome.message = digestMismatchText();
      co_return outcome;
    case InstallerFile::Check::installer:
      break;
  }
  // Without a callback the installer is started.
  if (request.stillWanted && !request.stillWanted()) {
    outcome.kind = InstallOutcome::Kind::dropped;
    co_return outcome;
  }
  auto starting = request.launcher->start(*file, kInstallerParameters);
  const auto started = co_await std::move(starting);
  if (started != InstallerLauncher::Result::started) {
    outcome.message = elevationRefusedText();
    co_return outcome;
  }
  outcome.kind = InstallOutcome::Kind::started;
  // Passes the open file on to the caller. On the other paths it is released when this coroutine
  // ends.
  outcome.installer = std::move(file);
  co_return outcome;
}

}  // namespace nerovik::update
