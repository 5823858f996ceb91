#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QString>

#include "platform/instance/running_instance.h"

namespace platform::instance {
namespace {

// Linux has no system-wide window lookup by class and title that works across window managers,
// so the running copy listens on a local socket named after both (and the user) instead.
class LocalSocketInstance final : public RunningInstance {
 public:
  explicit LocalSocketInstance(QString name) : name_(std::move(name)) {}

  bool ActivateExisting() override {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(1000)) return false;
    socket.write("activate\n");
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
  }

  void Announce(std::function<void()> activate) override {
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
      // A socket file left by a crashed copy: nobody answered ActivateExisting, so replace it.
      QLocalServer::removeServer(name_);
      server_->listen(name_);
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(),
                     [server = server_.get(), activate = std::move(activate)] {
                       while (QLocalSocket* peer = server->nextPendingConnection()) {
                         QObject::connect(peer, &QLocalSocket::disconnected, peer,
                                          &QObject::deleteLater);
                         activate();
                       }
                     });
  }

 private:
  QString name_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace

std::unique_ptr<RunningInstance> MakeRunningInstance(const std::string& windowClass,
                                                     const std::string& title) {
  return std::make_unique<LocalSocketInstance>(QString::fromStdString(windowClass) + "-" +
                                               QString::fromStdString(title) + "-" +
                                               QString::number(::getuid()));
}

}  // namespace platform::instance
