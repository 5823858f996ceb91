#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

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
  // Grows with each toast, so that the view can rebuild instead of updating in place.
  Q_PROPERTY(int serial READ serial NOTIFY changed)

 public:
  static constexpr runtime::Millis kShown{2600};

  explicit Toasts(QObject* parent = nullptr);

  // `icon` defaults to "error" for an error and to "check_circle" otherwise.
  Q_INVOKABLE void show(const QString& message, bool error = false, const QString& icon = {});
  Q_INVOKABLE void hide();

  bool visible() const { return visible_; }
  QString message() const { return message_; }
  QString icon() const { return icon_; }
  bool error() const { return error_; }
  int serial() const { return serial_; }

 signals:
  void changed();

 private:
  bool visible_ = false;
  QString message_;
  QString icon_;
  bool error_ = false;
  int serial_ = 0;
  runtime::Timer hideTimer_;
};

}  // namespace nerovik::ui
