#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace nerovik::ui {

// What the shell shows of the signed-in account and the connection. The state layer writes it;
// until a value arrives the shell shows nothing for it (no badge, no plan).
class UiSession : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("one per app")
  // 0 unknown (splash), 1 signed out (login), 2 signed in (main screen).
  Q_PROPERTY(int authStatus MEMBER authStatus_ NOTIFY changed)
  Q_PROPERTY(QString email MEMBER email_ NOTIFY changed)
  Q_PROPERTY(QString planName MEMBER planName_ NOTIFY changed)
  Q_PROPERTY(bool connected MEMBER connected_ NOTIFY changed)
  Q_PROPERTY(QString lineName MEMBER lineName_ NOTIFY changed)
  Q_PROPERTY(int pendingOrders MEMBER pendingOrders_ NOTIFY changed)
  Q_PROPERTY(bool unseenNotice MEMBER unseenNotice_ NOTIFY changed)
  Q_PROPERTY(bool canContactSupport MEMBER canContactSupport_ NOTIFY changed)
  // The newer version the bootstrap configuration announces; empty: no badge.
  Q_PROPERTY(QString newVersion MEMBER newVersion_ NOTIFY changed)

 public:
  using QObject::QObject;

  void setAuthStatus(int status) { setProperty("authStatus", status); }

 signals:
  void changed();
  void checkForUpdate();
  void contactSupport();

 private:
  int authStatus_ = 0;
  QString email_;
  QString planName_;
  bool connected_ = false;
  QString lineName_;
  int pendingOrders_ = 0;
  bool unseenNotice_ = false;
  bool canContactSupport_ = false;
  QString newVersion_;
};

}  // namespace nerovik::ui
