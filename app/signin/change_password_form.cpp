/*
 * Takes the password change from the local check through the panel call to the form's closing. The
 * form can be destroyed while the panel call is suspended, so submit() carries on with local
 * copies and consults the shared alive flag before it touches a member again.
 */
#include "app/signin/change_password_form.h"

#include "app/panel/panel_notifier.h"
#include "app/shell/app_errors.h"
#include "app/shell/classify_error.h"
#include "app/shell/ui_language.h"
#include "app/signin/form_checks.h"

namespace nerovik::signin {

ChangePasswordForm::ChangePasswordForm(Services services) : services_(std::move(services)) {}

ChangePasswordForm::~ChangePasswordForm() {
  dispose();
}

QCoro::Task<> ChangePasswordForm::submit() {
  if (auto problem = newPasswordProblem(next, confirmation, PasswordWording::newPassword)) {
    services_.formError(*problem);
    co_return;
  }
  if (saving_) co_return;
  saving_ = true;
  // Copies the pointer, not the value: dispose() writes false into the shared bool, which this
  // coroutine can still read once the form is gone.
  const auto alive = alive_;
  // The Me page outlives the form: its toast goes through a copy.
  const auto changedToast = services_.changedToast;
  std::optional<QString> refusal;
  bool changed = false;
  try {
    auto changing = services_.notifier.changePasswordAndRelogin(current, next);
    changed = co_await std::move(changing);
  } catch (const shell::PanelApiException& failure) {
    refusal = QString::fromUtf8(failure.what());
  } catch (const std::exception& failure) {
    refusal = shell::userErrorText(failure);
  }
  if (!*alive) co_return;
  if (refusal) {
    services_.formError(*refusal);
    saving_ = false;
    co_return;
  }
  // Cleared before close(), which may destroy the form; after that call only locals are used.
  saving_ = false;
  services_.close();
  // False: signed out, and the sign-in page shows why.
  if (changed && changedToast)
    changedToast(shell::pickText(
        QStringLiteral("密码已修改，其他设备已退出登录，本机已用新密码保持登录"),
        QStringLiteral(
            "Password changed. Other devices were signed out; this one stays signed in.")));
}

}  // namespace nerovik::signin
