#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace nerovik::signin {

class HumanVerification;

// The human-verification dialog's logic: it opens an attempt and the page in the browser and
// waits for the token. "Reopen" opens the same page again, "Retry" a new attempt (new port and
// path; the old address stops answering), "Cancel" ends without a token. Only the latest start
// reports: a superseded attempt's token or failure is dropped.
class VerificationDialog {
 public:
  struct Callbacks {
    // Hands the page address to the browser; false when nothing took it. Empty: the user's
    // browser (openExternalUrl).
    std::function<bool(const QString& url)> openUrl;
    // Closes the dialog with the token, or without one (cancelled).
    std::function<void(const std::optional<QString>& token)> close;
    // The error text or the attempt changed.
    std::function<void()> changed;
  };

  VerificationDialog(QString siteKey, Callbacks callbacks);
  // The dialog went away: its attempt closes.
  ~VerificationDialog();
  VerificationDialog(const VerificationDialog&) = delete;
  VerificationDialog& operator=(const VerificationDialog&) = delete;

  // Run when the dialog opens.
  void start();
  void reopen() { openBrowser(); }
  void retry();
  void cancel();

  // Shown instead of the waiting line when set.
  const std::optional<QString>& errorText() const { return error_; }
  HumanVerification* attempt() const { return attempt_.get(); }

 private:
  void openBrowser();
  void showError(const QString& text);
  QCoro::Task<> awaitResult(int generation);

  QString siteKey_;
  Callbacks callbacks_;
  std::unique_ptr<HumanVerification> attempt_;
  std::optional<QString> error_;
  int generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::signin
