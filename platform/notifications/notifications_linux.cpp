// org.freedesktop.Notifications over Qt's D-Bus binding. Title and body are arguments of the
// Notify call; nothing is ever parsed by a shell.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QVariantMap>

#include "platform/notifications/notifications.h"

namespace platform::notifications {
namespace {

// Sends each notification as an asynchronous D-Bus call and turns the reply into the ShowDone
// answer. No state is kept between calls except the names and `owner_`, so several calls may be
// pending at once.
class DesktopNotifier : public Notifier {
 public:
  DesktopNotifier(const std::string& app_name, const std::string& bus_address)
      : app_name_(QString::fromStdString(app_name)),
        bus_address_(QString::fromStdString(bus_address)) {}

  void Show(const std::string& title, const std::string& body, ShowDone done) override {
    // The connection name contains the address, so repeated calls for one address get the same
    // connection back from Qt instead of opening another.
    QDBusConnection bus =
        bus_address_.isEmpty()
            ? QDBusConnection::sessionBus()
            : QDBusConnection::connectToBus(bus_address_, "nv-notifications " + bus_address_);
    if (!bus.isConnected()) {
      const QString reason = bus.lastError().message();
      if (done)
        done(reason.isEmpty() ? "no session bus" : "no session bus: " + reason.toStdString());
      return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The argument order and types are fixed by the Notify signature. 0u replaces no earlier
    // notification and must be unsigned; the empty values are icon, actions and hints; -1 leaves
    // the display time to the server.
    call << app_name_ << 0u << QString() << QString::fromStdString(title)
         << QString::fromStdString(body) << QStringList() << QVariantMap() << -1;
    // The watcher belongs to `owner_`: destroying the notifier drops the pending answer.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowLimitMs), &owner_);
    // With `owner_` as context object the handler is disconnected when the notifier goes away, so
    // `done` does not run after that.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &owner_,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                       const QDBusPendingReply<uint> reply = *finished;
                       // The watcher is still emitting its signal here, so it is deleted later
                       // from the event loop rather than at once.
                       finished->deleteLater();
                       if (!done) return;
                       if (reply.isError()) {
                         done(reply.error().message().toStdString());
                       } else {
                         done(std::nullopt);
                       }
                     });
  }

 private:
  QString app_name_;
  QString bus_address_;
  // Parent of the pending watchers and context of their handlers; its lifetime is what ties them
  // to this notifier.
  QObject owner_;
};

}  // namespace

std::unique_ptr<Notifier> MakeDesktopNotifier(const std::string& app_name,
                                              const std::string& bus_address) {
  return std::make_unique<DesktopNotifier>(app_name, bus_address);
}

}  // namespace platform::notifications
