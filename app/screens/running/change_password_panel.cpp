/*
 * Runs one change-password form at a time: opening builds a new form, submitting copies the
 * entered texts into it and starts its coroutine, closing disposes of it. The form exists only
 * while the panel is open, so form_ doubles as the open flag. Opening, closing and submitting
 * announce themselves through changed().
 */
#include "app/screens/running/change_password_panel.h"

#include <QPointer>

#include "app/shell/ui_language.h"

namespace nerovik::account {
namespace {

// Both parameters are taken by value, so the coroutine frame keeps the form alive even if close()
// resets form_ during the wait, and the QPointer turns null if the panel is destroyed first.
QCoro::Task<> submitPasswordForm(std::shared_ptr<signin::ChangePasswordForm> form,
                                 QPointer<ChangePasswordPanel> panel) {
  co_await form->submit();
  if (panel) emit panel->changed();  // saving is over
}

}  // namespace

ChangePasswordPanel::ChangePasswordPanel(
    panel::PanelNotifier& notifier, std::function<void(const QString&, bool, const QString&)> toast,
    QObject* parent)
    : QObject(parent), notifier_(notifier), toast_(std::move(toast)) {}

ChangePasswordPanel::~ChangePasswordPanel() {
  if (form_) form_->dispose();
}

void ChangePasswordPanel::openPanel() {
  close();
  // The last callback holds its own copy of toast_, so unlike the other two it doesn't reach
  // through the panel.
  form_ = std::make_shared<signin::ChangePasswordForm>(signin::ChangePasswordForm::Services{
      notifier_, [this](const QString& text) { toast_(text, true, QString()); },
      [this] { close(); },
      [toast = toast_](const QString& text) { toast(text, false, QStringLiteral("lock")); }});
  emit changed();
}

// Does nothing when already closed, so a repeated call emits no second changed().
void ChangePasswordPanel::close() {
  if (!form_) return;
  form_->dispose();
  form_.reset();
  emit changed();
}

void ChangePasswordPanel::submit(const QString& current, const QString& next,
                                 const QString& confirmation) {
  if (!form_) return;
  form_->current = current;
  form_->next = next;
  form_->confirmation = confirmation;
  submitPasswordForm(form_, this);  // not awaited: it ends on its own
  // The coroutine has already run to its first suspension here.
  emit changed();
}

QVariantMap ChangePasswordPanel::texts() const {
  using shell::pickText;
  return {
      {"title", pickText(QStringLiteral("修改密码"), QStringLiteral("Change password"))},
      {"current", pickText(QStringLiteral("当前密码"), QStringLiteral("Current password"))},
      {"next", pickText(QStringLiteral("新密码"), QStringLiteral("New password"))},
      {"nextHint", pickText(QStringLiteral("至少 8 位"), QStringLiteral("At least 8 characters"))},
      {"confirmation",
       pickText(QStringLiteral("确认新密码"), QStringLiteral("Confirm new password"))},
      {"save", pickText(QStringLiteral("保存"), QStringLiteral("Save"))},
      {"cancel", pickText(QStringLiteral("取消"), QStringLiteral("Cancel"))}};
}

}  // namespace nerovik::account
