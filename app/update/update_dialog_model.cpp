/*
 * Drives the update dialog as a small state machine: idle, downloading, starting the installer, or
 * showing a message. show() opens it, and primary() either starts the download coroutine or opens
 * the browser, depending on whether the config allows a direct install. Labels and progress are
 * computed from the state fields when read, so each change of state ends in changed(). The
 * coroutine can outlast the dialog or the model, so it checks alive_ and generation_ before
 * touching fields.
 */
#include "app/update/update_dialog_model.h"

#include <QUrl>
#include <algorithm>

#include "app/panel/format_bytes.h"
#include "app/shell/ui_language.h"
#include "app/update/installer_file.h"
#include "app/update/update_addresses.h"

namespace nerovik::update {
namespace {

// 256 KiB: the step between redraws while the total size is unknown.
constexpr qint64 kRedrawStepWithoutLength = qint64{1} << 18;

QString bytesText(qint64 bytes) {
  const panel::ByteAmount amount = panel::formatBytes(bytes);
  return amount.number + QLatin1Char(' ') + amount.unit;
}

// Rounds down, so 999 of 1000 gives 99 and 100 appears only once everything has arrived. An
// unknown total gives 0.
int wholePercent(qint64 received, qint64 total) {
  if (total < 1) return 0;
  return static_cast<int>(std::clamp(received * 100 / total, qint64{0}, qint64{100}));
}

}  // namespace

UpdateDialogModel::UpdateDialogModel(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {}

// The running download holds its own share of this object and would not otherwise learn that the
// model is gone.
UpdateDialogModel::~UpdateDialogModel() {
  if (download_) download_->cancel();
}

bool UpdateDialogModel::show(const panel::RemoteConfig& config, const QString& latest,
                             bool forced) {
  if (config_) return false;
  ++generation_;
  config_ = config;
  latest_ = latest;
  forced_ = forced;
  // close() leaves these fields as they were, so the leftovers of an earlier dialog are cleared
  // here.
  received_ = total_ = 0;
  installing_ = false;
  message_.reset();
  browserFailed_ = linkCopied_ = false;
  emit changed();
  return true;
}

QString UpdateDialogModel::title() const {
  return shell::pickText(QStringLiteral("发现新版本"), QStringLiteral("New version available")) +
         QLatin1Char(' ') + latest_;
}

QString UpdateDialogModel::current() const {
  return shell::pickText(QStringLiteral("当前 "), QStringLiteral("Current ")) + parts_.appVersion;
}

// With no dialog open this yields the fallback line, not an empty list.
QStringList UpdateDialogModel::changelog() const {
  return changelogLines(config_ ? config_->version.changelog : QString());
}

QString UpdateDialogModel::forcedNotice() const {
  if (!forced_) return {};
  return shell::pickText(
      QStringLiteral("重要更新：当前版本已停止支持，请更新后继续使用"),
      QStringLiteral("Important: this version is no longer supported, please update to continue"));
}

double UpdateDialogModel::progress() const {
  // The byte counts no longer matter once the installer is being started, so the bar stays full.
  if (installing_) return 1.0;
  if (total_ < 1) return 0.0;
  return std::clamp(static_cast<double>(received_) / static_cast<double>(total_), 0.0, 1.0);
}

QString UpdateDialogModel::progressText() const {
  if (installing_) {
    return shell::pickText(
        QStringLiteral("正在启动安装程序，Nerovik将自动退出并在安装后重新打开…"),
        QStringLiteral("Starting setup; Nerovik will quit and reopen after installing…"));
  }
  const QString downloadingText =
      shell::pickText(QStringLiteral("正在下载"), QStringLiteral("Downloading"));
  if (total_ >= 1) {
    return downloadingText + QLatin1Char(' ') + QString::number(wholePercent(received_, total_)) +
           QStringLiteral("%  ·  ") + bytesText(received_) + QStringLiteral(" / ") +
           bytesText(total_);
  }
  return downloadingText + QStringLiteral("  ·  ") + bytesText(received_);
}

QString UpdateDialogModel::message() const {
  if (!message_) return {};
  // The copied notice replaces the error text but leaves message_ set, so the buttons stay as they
  // were.
  if (linkCopied_) {
    return shell::pickText(QStringLiteral("下载链接已复制，请在浏览器中打开"),
                           QStringLiteral("Download link copied; open it in your browser"));
  }
  return *message_;
}

QString UpdateDialogModel::laterLabel() const {
  if (downloading() || forced_ || installing_) return {};
  return shell::pickText(QStringLiteral("稍后"), QStringLiteral("Later"));
}

// The order of these tests must match secondary(), or the button would do something other than its
// label says.
QString UpdateDialogModel::secondaryLabel() const {
  if (downloading()) return shell::pickText(QStringLiteral("取消下载"), QStringLiteral("Cancel"));
  if (browserFailed_)
    return shell::pickText(QStringLiteral("复制链接"), QStringLiteral("Copy link"));
  if (message_)
    return shell::pickText(QStringLiteral("浏览器下载"), QStringLiteral("Open in browser"));
  return {};
}

// A message means an attempt has already failed, which turns the button into a retry.
QString UpdateDialogModel::primaryLabel() const {
  if (!message_ || downloading())
    return shell::pickText(QStringLiteral("立即更新"), QStringLiteral("Update now"));
  return shell::pickText(QStringLiteral("重试"), QStringLiteral("Retry"));
}

QString UpdateDialogModel::quitLabel() const {
  if (!forced_) return {};
  return shell::pickText(QStringLiteral("退出应用"), QStringLiteral("Quit app"));
}

void UpdateDialogModel::close() {
  // While the installer is being started the dialog stays: the app is about to end.
  if (!config_ || forced_ || installing_) return;
  if (download_) download_->cancel();
  download_.reset();
  installing_ = false;
  // Dropping the config is what closes the dialog. The new generation makes a download still
  // unwinding see itself as outdated, even if another dialog opens before it ends.
  config_.reset();
  ++generation_;
  emit changed();
}

void UpdateDialogModel::quit() {
  if (forced_ && parts_.quitApp) parts_.quitApp();
}

void UpdateDialogModel::primary() {
  // Guards against a second download while one runs or the installer is starting.
  if (!config_ || busy()) return;
  if (const std::optional<QUrl> address = installerAddress(*config_)) {
    downloadAndInstall(*address);  // not awaited: the dialog follows its state
  } else {
    openInBrowser();
  }
}

void UpdateDialogModel::secondary() {
  if (!config_) return;
  if (download_) {
    // download_ is kept until the coroutine resumes with its outcome, so the dialog stays busy and
    // primary() cannot start another download in between.
    download_->cancel();
  } else if (browserFailed_) {
    copyLink();
  } else if (message_) {
    openInBrowser();
  }
}

void UpdateDialogModel::openInBrowser() {
  const QString address = windowsDownloadAddress(*config_);
  const QUrl url(address);
  // The scheme is tested separately because QUrl accepts a relative address such as "example" as
  // valid.
  if (url.isValid() && !url.scheme().isEmpty() && parts_.openUrl && parts_.openUrl(address)) {
    // A forced dialog stays open, since the user may not go on without updating.
    if (!forced_) close();
    return;
  }
  browserFailed_ = true;
  linkCopied_ = false;
  message_ = shell::pickText(
      QStringLiteral("无法打开浏览器，请复制下载链接手动打开"),
      QStringLiteral("Couldn't open the browser; copy the download link and open it manually"));
  emit changed();
}

void UpdateDialogModel::copyLink() {
  if (parts_.copyText) parts_.copyText(windowsDownloadAddress(*config_));
  linkCopied_ = true;
  emit changed();
}

void UpdateDialogModel::onProgress(qint64 received, qint64 total) {
  // Compares what the user would see, not raw bytes: going from 10,100 to 10,900 of 1,000,000
  // stays at 1% and sends no signal. Without a total, going from 200,000 to 300,000 bytes crosses
  // a 256 KiB step and does.
  const bool redraw =
      total >= 1 ? wholePercent(received, total) != wholePercent(received_, total_)
                 : received / kRedrawStepWithoutLength != received_ / kRedrawStepWithoutLength;
  // Stored even without a redraw, so a text read for another reason is up to date.
  received_ = received;
  total_ = total;
  if (redraw) emit changed();
}

QCoro::Task<> UpdateDialogModel::downloadAndInstall(QUrl address) {
  // A weak pointer, because the coroutine must not keep the flag alive: it expires together with
  // the model.
  std::weak_ptr<bool> alive = alive_;
  const int generation = generation_;
  const auto stillShown = [this, alive, generation] {
    // The flag is tested first, since generation_ may not be read once the model is gone.
    return !alive.expired() && generation_ == generation;
  };
  auto cancel = std::make_shared<DownloadCancel>();
  // Shared with the request, so the flag outlives download_.reset() for as long as the download
  // needs it.
  download_ = cancel;
  received_ = total_ = 0;
  message_.reset();
  browserFailed_ = linkCopied_ = false;
  emit changed();

  InstallRequest request;
  request.address = std::move(address);
  request.version = latest_;
  request.expectedDigest = expectedInstallerDigest(*config_);
  request.network = parts_.network;
  request.launcher = parts_.launcher;
  request.cancel = cancel;
  request.progress = [this, stillShown](qint64 received, qint64 total) {
    if (stillShown()) onProgress(received, total);
  };
  // Asked before the installer is started. Returning false for a closed dialog refuses the start;
  // returning true also moves the dialog to its installing state, after which close() does
  // nothing.
  request.stillWanted = [this, stillShown] {
    if (!stillShown()) return false;
    // Checked: the installer is being started.
    download_.reset();
    // Set before the signal, so readers see busy go straight from downloading to installing
    // without a gap.
    installing_ = true;
    emit changed();
    return true;
  };
  InstallOutcome outcome = co_await update::downloadAndInstall(std::move(request));
  // Must come before any use of a member: the model may have been destroyed during the wait.
  if (alive.expired()) co_return;
  // Handled ahead of the stillShown() test, because a started installer needs the app to quit
  // whatever the dialog shows.
  if (outcome.kind == InstallOutcome::Kind::started) {
    // The installer replaces the app: keep its file open until the end and go.
    started_ = std::move(outcome.installer);
    if (parts_.quitApp) parts_.quitApp();
    co_return;
  }
  // Fields may belong to a newer dialog by now: a download begun at generation 1 finds 3 after a
  // close and a reopen, and leaves them alone.
  if (!stillShown()) co_return;
  download_.reset();
  installing_ = false;
  switch (outcome.kind) {
    case InstallOutcome::Kind::started:
      break;
    case InstallOutcome::Kind::cancelled:
      // Cancelling is no error, so the dialog returns to its first state with "Update now".
      message_.reset();
      break;
    case InstallOutcome::Kind::dropped:
      co_return;
    case InstallOutcome::Kind::failed:
      // Setting the message also brings up the retry and browser buttons.
      message_ = outcome.message;
      break;
  }
  emit changed();
}

}  // namespace nerovik::update
