#include "app/state/connection_info_object.h"

#include <QMetaMethod>

namespace nerovik::state {

ConnectionInfoObject::ConnectionInfoObject(Readable<ConnectionInfo>& source, QObject* parent)
    : QObject(parent), source_(source) {}

QString ConnectionInfoObject::status() const {
  return QString::fromStdString(records::EnumName(source_.value().status));
}

QList<qint64> ConnectionInfoObject::downHistory() const {
  const auto& history = source_.value().downHistory;
  return QList<qint64>(history.begin(), history.end());
}

void ConnectionInfoObject::connectNotify(const QMetaMethod& signal) {
  if (signal != QMetaMethod::fromSignal(&ConnectionInfoObject::changed)) return;
  ++watchers_;
  follow();
}

// Qt calls this with its connection lock held, so it must not ask Qt about connections.
void ConnectionInfoObject::disconnectNotify(const QMetaMethod& signal) {
  if (signal == QMetaMethod::fromSignal(&ConnectionInfoObject::changed)) {
    --watchers_;
    follow();
  } else if (!signal.isValid()) {
    // Everything of some receiver went at once: count again once Qt has let go.
    QMetaObject::invokeMethod(
        this,
        [this] {
          watchers_ = receivers(SIGNAL(changed()));
          follow();
        },
        Qt::QueuedConnection);
  }
}

void ConnectionInfoObject::follow() {
  if (watchers_ > 0 && !subscription_.active()) {
    subscription_ = source_.listen([this](const auto&, const auto&) { emit changed(); });
  } else if (watchers_ <= 0) {
    subscription_.cancel();
  }
}

}  // namespace nerovik::state
