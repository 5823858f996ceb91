#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace nerovik::signin {
class VerificationDialog;
}

namespace nerovik::ui {

// The human-verification dialog as the sign-in page shows it: `run` opens it and ends with the
// token, or none when the user cancelled. Only its buttons and a received token close it.
class VerificationDialogModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("one per app")
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  // Shown in place of the explanation and the waiting line; empty while waiting.
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

 public:
  explicit VerificationDialogModel(QObject* parent = nullptr);
  ~VerificationDialogModel() override;

  // Where the page address goes; the default is the user's browser.
  void setOpenUrl(std::function<bool(const QString& url)> openUrl) {
    openUrl_ = std::move(openUrl);
  }

  QCoro::Task<std::optional<QString>> run(QString siteKey);

  bool shown() const { return dialog_ != nullptr; }
  QString errorText() const;
  // The address of the attempt that waits; empty when none does.
  QString pageUrl() const;

  Q_INVOKABLE void reopen();
  Q_INVOKABLE void retry();
  Q_INVOKABLE void cancel();

 signals:
  void changed();
  void finished();

 private:
  void finish(const std::optional<QString>& token);

  std::function<bool(const QString&)> openUrl_;
  std::unique_ptr<signin::VerificationDialog> dialog_;
  std::optional<QString> token_;
};

}  // namespace nerovik::ui
