#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "app/runtime/timer.h"

namespace nerovik::ui {

// The one floating toast: a new toast replaces the showing one at once (nothing queues), and
// each goes away 2.6 s after it appeared.
class Toasts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("one per app")
  Q_PROPERTY(bool visible READ visible NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(QString icon READ icon NOTIFY changed)
  Q_PROPERTY(bool error READ error NOTIFY changed)
  // The one button of an action toast; empty for a plain toast.
  Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
  // The buttons of a toast with several actions, in their order (under the message); empty
  // otherwise.
  Q_PROPERTY(QStringList actionLabels READ actionLabels NOTIFY changed)
  // Grows with each toast, so that the view can rebuild instead of updating in place.
  Q_PROPERTY(int serial READ serial NOTIFY changed)

 public:
  static constexpr runtime::Millis kShown{2600};
  // An action toast stays longer: the user has to read it and reach its button.
  static constexpr runtime::Millis kActionShown{6000};

  explicit Toasts(QObject* parent = nullptr);

  // `icon` defaults to "error" for an error and to "check_circle" otherwise.
  Q_INVOKABLE void show(const QString& message, bool error = false, const QString& icon = {});
  // An error toast with one button: pressing it hides the toast, then runs `action`.
  void showAction(const QString& message, const QString& label, std::function<void()> action);
  Q_INVOKABLE void runAction();
  // An error toast with one button per action under the message: pressing one hides the toast,
  // then runs that action.
  struct Action {
    QString label;
    std::function<void()> run;
  };
  void showActions(const QString& message, std::vector<Action> actions);
  Q_INVOKABLE void runActionAt(int index);
  Q_INVOKABLE void hide();

  bool visible() const { return visible_; }
  QString message() const { return message_; }
  QString icon() const { return icon_; }
  bool error() const { return error_; }
  QString actionLabel() const { return actionLabel_; }
  QStringList actionLabels() const;
  int serial() const { return serial_; }

 signals:
  void changed();

 private:
  bool visible_ = false;
  QString message_;
  QString icon_;
  bool error_ = false;
  QString actionLabel_;
  std::function<void()> action_;
  std::vector<Action> actions_;
  int serial_ = 0;
  runtime::Timer hideTimer_;
};

}  // namespace nerovik::ui
