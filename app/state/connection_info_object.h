#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "app/state/provider_records.h"
#include "app/state/state_cell.h"

namespace nerovik::state {

// The connection card's values for QML. It listens to the provider only while something is
// connected to its change signal, so a hidden screen that unbinds costs nothing and rebuilds
// nothing.
class ConnectionInfoObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString status READ status NOTIFY changed)
  Q_PROPERTY(qint64 runTime READ runTime NOTIFY changed)
  Q_PROPERTY(qint64 up READ up NOTIFY changed)
  Q_PROPERTY(qint64 down READ down NOTIFY changed)
  Q_PROPERTY(QList<qint64> downHistory READ downHistory NOTIFY changed)
  Q_PROPERTY(bool systemProxy READ systemProxy NOTIFY changed)

 public:
  explicit ConnectionInfoObject(Readable<ConnectionInfo>& source, QObject* parent = nullptr);

  QString status() const;  // "on", "ing" or "off"
  qint64 runTime() const { return source_.value().runTime; }
  qint64 up() const { return source_.value().up; }
  qint64 down() const { return source_.value().down; }
  QList<qint64> downHistory() const;
  bool systemProxy() const { return source_.value().systemProxy; }
  bool isListening() const { return subscription_.active(); }

 signals:
  void changed();

 protected:
  void connectNotify(const QMetaMethod& signal) override;
  void disconnectNotify(const QMetaMethod& signal) override;

 private:
  // Listens while something is connected to `changed`.
  void follow();

  Readable<ConnectionInfo>& source_;
  int watchers_ = 0;
  Subscription subscription_;
};

}  // namespace nerovik::state
