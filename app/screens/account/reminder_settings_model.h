#pragma once
// The e-mail reminders panel for QML: one switch per reminder, following the panel state, each
// disabled while its change is being sent; a refused change toasts the panel's message.
#include <QObject>
#include <QVariantList>
#include <functional>

#include "app/screens/account/reminder_settings.h"

namespace nerovik::account {

class ReminderSettingsModel : public QObject {
  Q_OBJECT
  // Each: kind ("expire", "traffic"), icon, title, subtitle, value, updating.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

 public:
  // `toast` shows a refused change's message as an error.
  ReminderSettingsModel(ReminderSettings& settings, panel::PanelNotifier& session,
                        std::function<void(const QString&)> toast, QObject* parent = nullptr);

  QVariantList rows() const;
  // A switch moved (or its row was tapped: the negated value).
  Q_INVOKABLE void setReminder(const QString& kind, bool value);

 signals:
  void changed();

 private:
  QCoro::Task<> change(ReminderKind kind, bool value);

  ReminderSettings& settings_;
  panel::PanelNotifier& session_;
  std::function<void(const QString&)> toast_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::account
