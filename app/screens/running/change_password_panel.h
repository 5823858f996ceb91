#pragma once
// The Me page's "Change password" panel for QML: opens a fresh form, hands the three fields to
// it and shows its toasts; the form closes the panel once the change went through.
#include <QObject>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "app/signin/change_password_form.h"

namespace nerovik::account {

class ChangePasswordPanel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool open READ isOpen NOTIFY changed)
  Q_PROPERTY(bool saving READ saving NOTIFY changed)
  // title, current, next, nextHint, confirmation, save, cancel.
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)

 public:
  // `toast`(text, error, icon).
  ChangePasswordPanel(panel::PanelNotifier& notifier,
                      std::function<void(const QString&, bool, const QString&)> toast,
                      QObject* parent = nullptr);
  ~ChangePasswordPanel() override;

  void openPanel();
  bool isOpen() const { return form_ != nullptr; }
  bool saving() const { return form_ && form_->saving(); }
  QVariantMap texts() const;

  Q_INVOKABLE void submit(const QString& current, const QString& next, const QString& confirmation);
  Q_INVOKABLE void close();

 signals:
  void changed();

 private:
  panel::PanelNotifier& notifier_;
  std::function<void(const QString&, bool, const QString&)> toast_;
  // Shared with a running submit, which keeps a closed form alive until it ends.
  std::shared_ptr<signin::ChangePasswordForm> form_;
};

}  // namespace nerovik::account
