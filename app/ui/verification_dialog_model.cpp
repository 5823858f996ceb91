/*
 * Turns a dialog that reports through callbacks into one awaitable call: run() creates it and
 * sleeps until finish() has stored the result and removed it.
 */
#include "app/ui/verification_dialog_model.h"

#include <qcoro/qcorosignal.h>
#include <QTimer>

#include "app/signin/human_verification.h"
#include "app/signin/verification_dialog.h"

namespace nerovik::ui {

VerificationDialogModel::VerificationDialogModel(QObject* parent) : QObject(parent) {}

// Defined here because the header only forward-declares VerificationDialog, and unique_ptr needs
// the full type to delete it.
VerificationDialogModel::~VerificationDialogModel() = default;

QString VerificationDialogModel::errorText() const {
  return dialog_ && dialog_->errorText() ? *dialog_->errorText() : QString();
}

QString VerificationDialogModel::pageUrl() const {
  return dialog_ && dialog_->attempt() ? dialog_->attempt()->pageUrl() : QString();
}

QCoro::Task<std::optional<QString>> VerificationDialogModel::run(QString siteKey) {
  if (dialog_) co_return std::nullopt;  // one at a time (the page's busy flag sees to it)
  token_.reset();
  signin::VerificationDialog::Callbacks callbacks;
  callbacks.openUrl = openUrl_;
  callbacks.close = [this](const std::optional<QString>& token) { finish(token); };
  callbacks.changed = [this] { emit changed(); };
  dialog_ = std::make_unique<signin::VerificationDialog>(std::move(siteKey), std::move(callbacks));
  emit changed();
  dialog_->start();
  // finish() emits finished() on a later turn of the event loop, so even a dialog that closes
  // inside start() cannot signal before this wait is in place.
  co_await qCoro(this, &VerificationDialogModel::finished);
  co_return token_;
}

// The dialog calls this from its own code: it goes away on the next turn, not under its caller.
void VerificationDialogModel::finish(const std::optional<QString>& token) {
  token_ = token;
  QTimer::singleShot(0, this, [this] {
    // Removed before the signals, so shown() is already false for their receivers and a new run()
    // can start.
    dialog_.reset();
    emit changed();
    emit finished();
  });
}

void VerificationDialogModel::reopen() {
  if (dialog_) dialog_->reopen();
}

void VerificationDialogModel::retry() {
  if (dialog_) dialog_->retry();
}

void VerificationDialogModel::cancel() {
  if (dialog_) dialog_->cancel();
}

}  // namespace nerovik::ui
