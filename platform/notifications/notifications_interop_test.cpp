// Notifications reach a recording org.freedesktop.Notifications service on a private session bus
// (dbus-daemon started by the test) with their texts unchanged.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QThread>
#include <QVariantMap>
#include <filesystem>
#include <mutex>

#include "platform/notifications/notifications.h"
#include "support/peer_process.h"
#include "support/qt_dbus_manager.h"
#include "support/temp_dir.h"

namespace platform::notifications {

// Records every Notify call as the desktop's notification daemon would receive it.
class RecordingNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Received {
    QString app_name;
    QString summary;
    QString body;
  };
  std::vector<Received> Take() {
    // Notify runs on the service thread while the test reads from its own, so the list is copied
    // under the lock. The records stay in place, and a later call returns them again.
    std::lock_guard lock(mutex_);
    return received_;
  }

 public slots:
  // The parameter types and their order form the D-Bus signature that callers must match, so the
  // unused ones have to stay.
  uint Notify(const QString& app_name, uint /*replaces_id*/, const QString& /*app_icon*/,
              const QString& summary, const QString& body, const QStringList& /*actions*/,
              const QVariantMap& /*hints*/, int /*expire_timeout*/) {
    std::lock_guard lock(mutex_);
    received_.push_back({app_name, summary, body});
    // The list size after the append serves as the notification id: 1 for the first call, 2 for
    // the second.
    return static_cast<uint>(received_.size());
  }

 private:
  std::mutex mutex_;
  std::vector<Received> received_;
};

namespace {

using nerovik::testing::PeerProcess;
using nerovik::testing::TempDir;

// Gives each test its own bus daemon in a temporary folder. Tests that need a receiver call
// StartService themselves, so a bus without the service can be tested too.
class NotificationsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "notifications_test";
    static char* argv[] = {name, nullptr};
    // Qt keeps references to argc and argv for the application's lifetime, so both are static. The
    // instance check allows for an application that already exists.
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
    nerovik::testing::StartQtDBusManager();
  }

  void SetUp() override {
    if (nerovik::testing::FindProgram("dbus-daemon").empty())
      GTEST_SKIP() << "dbus-daemon is not installed";
    const std::string socket = dir_.Path() + "/bus";
    bus_ = PeerProcess(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
    ASSERT_TRUE(bus_.Started());
    // The daemon creates its socket some time after it starts, so this polls for up to 200 x 10 ms
    // = 2 seconds.
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
      QThread::msleep(10);
    ASSERT_TRUE(std::filesystem::exists(socket));
    address_ = "unix:path=" + socket;
  }

  // The recording service on its own thread, as a separate program would be.
  void StartService() {
    serviceThread_.start();
    // Created without a parent, since Qt refuses to move an object that has one to another thread.
    service_ = new RecordingNotifications;
    service_->moveToThread(&serviceThread_);
    bool registered = false;
    // Connecting and registering run on the service thread. The blocking call needs that thread's
    // event loop running, and it returns only after `registered` is written, so capturing the
    // local by reference works.
    QMetaObject::invokeMethod(
        service_,
        [this, &registered] {
          auto bus = QDBusConnection::connectToBus(QString::fromStdString(address_), "service");
          registered = bus.registerService("org.freedesktop.Notifications") &&
                       bus.registerObject("/org/freedesktop/Notifications", service_,
                                          QDBusConnection::ExportAllSlots);
        },
        Qt::BlockingQueuedConnection);
    ASSERT_TRUE(registered);
  }

  void TearDown() override {
    if (service_ != nullptr) {
      // The connection is closed and the object deleted on the thread the object lives in, before
      // that thread's loop is told to quit. After quit the queued call would never be run and this
      // would block forever.
      QMetaObject::invokeMethod(
          service_,
          [this] {
            QDBusConnection::disconnectFromBus("service");
            delete service_;
          },
          Qt::BlockingQueuedConnection);
      service_ = nullptr;
    }
    // Both calls do nothing harmful when the thread was never started, as in a skipped test.
    serviceThread_.quit();
    serviceThread_.wait();
  }

  // Shows one notification and waits for its answer.
  std::optional<std::string> ShowAndWait(Notifier& notifier, const std::string& title,
                                         const std::string& body) {
    bool answered = false;
    std::optional<std::string> error;
    notifier.Show(title, body, [&](std::optional<std::string> result) {
      answered = true;
      error = std::move(result);
    });
    QDeadlineTimer deadline(10000);
    // The reply is delivered through this thread's event loop, so waiting has to process events; a
    // plain sleep would never see the answer.
    while (!answered && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_TRUE(answered);
    return error;
  }

  // Members are destroyed in reverse order, so the folder with the socket outlives the process
  // object using it.
  TempDir dir_{"nv-notify"};
  PeerProcess bus_;
  std::string address_;
  QThread serviceThread_;
  RecordingNotifications* service_ = nullptr;
};

TEST_F(NotificationsTest, TextsArriveByteForByte) {
  StartService();
  auto notifier = MakeDesktopNotifier("Nerovik", address_);
  // Mixes quotes, a shell variable, markup, backticks and non-ASCII text, so quoting, expansion or
  // an encoding error on the way would change the string.
  const std::string title = "Plan \"Pro\" 'ends' $HOME <b>soon</b> `id` 续费";
  const std::string body = "$(touch /tmp/x); echo 'a' \"b\"\n<i>second line</i> & 100%";
  EXPECT_EQ(ShowAndWait(*notifier, title, body), std::nullopt);
  // An empty body must count as shown as well.
  EXPECT_EQ(ShowAndWait(*notifier, "second", ""), std::nullopt);

  const auto received = service_->Take();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].app_name.toStdString(), "Nerovik");
  EXPECT_EQ(received[0].summary.toStdString(), title);
  EXPECT_EQ(received[0].body.toStdString(), body);
  EXPECT_EQ(received[1].summary.toStdString(), "second");
}

// The bus runs but nobody owns the service name, so the call itself succeeds in being sent and the
// failure arrives as an error reply that names the service.
TEST_F(NotificationsTest, NoNotificationServiceIsAFailure) {
  auto notifier = MakeDesktopNotifier("Nerovik", address_);
  const auto error = ShowAndWait(*notifier, "title", "body");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("org.freedesktop.Notifications"), std::string::npos) << *error;
}

}  // namespace
}  // namespace platform::notifications

#include "notifications_interop_test.moc"
