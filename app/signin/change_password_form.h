#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <memory>

#include "app/panel/panel_fwd.h"

namespace nerovik::signin {

// The Me page's password change form: checks the new password, changes it on the panel and
// signs this installation in again with it (the panel signs every device out). A refusal stays
// on the form; a change that went through closes it.
class ChangePasswordForm {
 public:
  struct Services {
    panel::PanelNotifier& notifier;
    // A toast on the form itself (refusals and check failures, all in the error style).
    std::function<void(const QString& text)> formError;
    // Closes the form's panel.
    std::function<void()> close;
    // The success toast on the Me page, once the form is gone ("lock" icon).
    std::function<void(const QString& text)> changedToast;
  };

  explicit ChangePasswordForm(Services services);
  ~ChangePasswordForm();
  ChangePasswordForm(const ChangePasswordForm&) = delete;
  ChangePasswordForm& operator=(const ChangePasswordForm&) = delete;

  QString current;
  QString next;
  QString confirmation;

  bool saving() const { return saving_; }
  // Save (and the confirmation field's submit key).
  QCoro::Task<> submit();
  // The form went away.
  void dispose() { *alive_ = false; }

 private:
  Services services_;
  bool saving_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::signin
