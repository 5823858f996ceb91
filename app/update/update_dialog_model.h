#pragma once
// The update dialog for QML: the announced version, the changelog, the progress of the installer
// download and the buttons, over the verified download-and-start path. One dialog at a time; its
// texts are chosen in the current language when read.
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "app/panel/remote_config.h"
#include "app/update/update_installer.h"

class QNetworkAccessManager;

namespace nerovik::update {

class InstallerLauncher;

class UpdateDialogModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool open READ isOpen NOTIFY changed)
  Q_PROPERTY(bool forced READ forced NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString current READ current NOTIFY changed)
  Q_PROPERTY(QStringList changelog READ changelog NOTIFY changed)
  Q_PROPERTY(QString forcedNotice READ forcedNotice NOTIFY changed)
  // The bar and its text while a download runs or the installer is started.
  Q_PROPERTY(bool showProgress READ showProgress NOTIFY changed)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
  // The line under the body; `messageIsError` picks its colour.
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(bool messageIsError READ messageIsError NOTIFY changed)
  // Empty labels are buttons not shown. The secondary one: copy link, open in browser or cancel.
  Q_PROPERTY(QString laterLabel READ laterLabel NOTIFY changed)
  Q_PROPERTY(QString secondaryLabel READ secondaryLabel NOTIFY changed)
  Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString quitLabel READ quitLabel NOTIFY changed)

 public:
  struct Parts {
    // Follows the app's proxy choice.
    QNetworkAccessManager* network = nullptr;
    InstallerLauncher* launcher = nullptr;
    QString appVersion;
    // Opens an address in the browser; false when it could not.
    std::function<bool(const QString&)> openUrl;
    std::function<void(const QString&)> copyText;
    // Ends the app (after the installer started, or the forced dialog's quit link).
    std::function<void()> quitApp;
  };

  explicit UpdateDialogModel(Parts parts, QObject* parent = nullptr);
  ~UpdateDialogModel() override;

  // Opens the dialog for `config`'s version `latest`; false when one is open already.
  bool show(const panel::RemoteConfig& config, const QString& latest, bool forced);

  bool isOpen() const { return config_.has_value(); }
  bool forced() const { return forced_; }
  QString title() const;
  QString current() const;
  QStringList changelog() const;
  QString forcedNotice() const;
  bool showProgress() const { return downloading() || installing_; }
  double progress() const;
  QString progressText() const;
  QString message() const;
  bool messageIsError() const { return !linkCopied_; }
  QString laterLabel() const;
  QString secondaryLabel() const;
  QString primaryLabel() const;
  bool busy() const { return downloading() || installing_; }
  QString quitLabel() const;

  // "Later" and a tap outside (not while forced or starting the installer): closes, cancelling
  // a running download.
  Q_INVOKABLE void close();
  Q_INVOKABLE void primary();
  Q_INVOKABLE void secondary();
  Q_INVOKABLE void quit();
  // The language changed: the texts are read again.
  void refresh() { emit changed(); }

  // The installer that was started, kept open until the app ends.
  const std::shared_ptr<InstallerFile>& startedInstaller() const { return started_; }

 signals:
  void changed();

 private:
  bool downloading() const { return download_ != nullptr; }
  void openInBrowser();
  void copyLink();
  QCoro::Task<> downloadAndInstall(QUrl address);
  void onProgress(qint64 received, qint64 total);

  Parts parts_;
  std::optional<panel::RemoteConfig> config_;
  QString latest_;
  bool forced_ = false;
  std::shared_ptr<DownloadCancel> download_;
  qint64 received_ = 0;
  qint64 total_ = 0;
  bool installing_ = false;
  std::optional<QString> message_;
  bool browserFailed_ = false;
  bool linkCopied_ = false;
  // Bumped on every open and close: a download of an earlier dialog finds it gone.
  int generation_ = 0;
  std::shared_ptr<InstallerFile> started_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::update
