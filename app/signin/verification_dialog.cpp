/*
 * Runs one verification attempt at a time: start() opens it, hands its page to the browser and
 * leaves awaitResult() suspended until a token or an exception arrives. A token goes to the close
 * callback, a failure to the error text. Every waiter carries the generation it began with, and
 * retry() and cancel() advance the counter so that older waiters end silently.
 */
#include "app/signin/verification_dialog.h"

#include <QUrl>

#include "app/shell/external_url.h"
#include "app/shell/ui_language.h"
#include "app/signin/human_verification.h"

namespace nerovik::signin {

using shell::pickText;

VerificationDialog::VerificationDialog(QString siteKey, Callbacks callbacks)
    : siteKey_(std::move(siteKey)), callbacks_(std::move(callbacks)) {}

// The flag drops before the attempt is destroyed, so a waiter resumed by that or later finds the
// dialog gone.
VerificationDialog::~VerificationDialog() {
  *alive_ = false;
  attempt_.reset();
}

void VerificationDialog::showError(const QString& text) {
  error_ = text;
  if (callbacks_.changed) callbacks_.changed();
}

void VerificationDialog::start() {
  // The first start makes this 1; retry() makes it 2 and its own start() 3, so the waiter holding
  // 1 no longer matches.
  const int generation = ++generation_;
  error_.reset();
  try {
    attempt_ = HumanVerification::open(siteKey_);
  } catch (const std::exception& failure) {
    showError(pickText(QStringLiteral("无法启动人机验证："),
                       QStringLiteral("Cannot start human verification: ")) +
              QString::fromUtf8(failure.what()));
    return;
  }
  if (callbacks_.changed) callbacks_.changed();
  openBrowser();
  awaitResult(generation);
}

QCoro::Task<> VerificationDialog::awaitResult(int generation) {
  // This copy lives in the coroutine and outlasts the dialog. It must be tested before
  // generation_, which is a member and disappears with the dialog.
  const auto alive = alive_;
  std::optional<QString> token;
  std::optional<QString> failure;
  try {
    auto waiting = attempt_->result();
    token = co_await std::move(waiting);
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  }
  if (!*alive || generation != generation_) co_return;
  if (token) {
    if (callbacks_.close) callbacks_.close(token);
  } else {
    showError(*failure);
  }
}

void VerificationDialog::openBrowser() {
  if (!attempt_) return;
  const QUrl url(attempt_->pageUrl());
  const QString scheme = url.scheme().toLower();
  if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
    return;
  const bool opened =
      callbacks_.openUrl ? callbacks_.openUrl(url.toString()) : shell::openExternalUrl(url);
  if (!opened)
    showError(pickText(QStringLiteral("无法打开浏览器，请稍后重试"),
                       QStringLiteral("Cannot open the browser, please try again later")));
}

void VerificationDialog::retry() {
  ++generation_;  // the old attempt's cancellation reports to nobody
  if (attempt_) attempt_->cancelWithMessage();
  start();
}

void VerificationDialog::cancel() {
  ++generation_;
  if (attempt_) attempt_->cancelWithMessage();
  if (callbacks_.close) callbacks_.close(std::nullopt);
}

}  // namespace nerovik::signin
