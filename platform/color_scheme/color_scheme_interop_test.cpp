// The Linux source against a private session bus (dbus-daemon started by the test) that carries
// a stand-in desktop portal, and GNOME's setting when no portal answers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QFile>
#include <QTest>
#include <QThread>
#include <atomic>
#include <filesystem>

#include "platform/color_scheme/color_scheme.h"
#include "support/peer_process.h"
#include "support/qt_dbus_manager.h"
#include "support/temp_dir.h"

namespace platform::color_scheme {

// Answers the Settings interface of the portal as xdg-desktop-portal does: Read gives the value
// wrapped in a second variant, and each change is announced with SettingChanged.
class StandInPortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  // Starts as 1, which the source reads as dark. Atomic, so it can be touched from the test's
  // thread as well as the portal's.
  std::atomic<uint> value{1};

 public slots:
  QDBusVariant Read(const QString& group, const QString& key) {
    if (group != "org.freedesktop.appearance" || key != "color-scheme") return {};
    return QDBusVariant(QVariant::fromValue(QDBusVariant(value.load())));
  }
  // Stores the value before announcing it, so a Read prompted by the signal gets the new one. The
  // signal carries one variant layer less than Read, which exercises both depths of unwrapping.
  void change(uint next) {
    value = next;
    emit SettingChanged("org.freedesktop.appearance", "color-scheme", QDBusVariant(next));
  }

 signals:
  void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

namespace {

using nerovik::testing::PeerProcess;
using nerovik::testing::TempDir;

class ColorSchemeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps references to argc and argv for its whole life, so they are static
    // rather than locals.
    static int argc = 1;
    static char name[] = "color_scheme_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
    nerovik::testing::StartQtDBusManager();
  }

  // A private session bus; its address.
  std::string StartBus() {
    const std::string socket = dir_.Path() + "/bus";
    bus_ = PeerProcess(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
    EXPECT_TRUE(bus_.Started());
    // Started only means that the process runs. The socket file shows that the daemon has bound
    // its address; the wait is at most 200 times 10 ms, about two seconds.
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
      QThread::msleep(10);
    EXPECT_TRUE(std::filesystem::exists(socket));
    return "unix:path=" + socket;
  }

  // The stand-in portal on its own thread, so that the source's blocking calls get answers.
  void StartPortal(const std::string& address) {
    // The thread must be running before the blocking call below, which waits for its event loop to
    // run the lambda.
    portalThread_.start();
    portal_ = new StandInPortal;
    portal_->moveToThread(&portalThread_);
    bool registered = false;
    // Connects on the portal's own thread. Blocking until the lambda ends keeps the captured
    // reference to registered valid, and means that both name and object are in place when the
    // test goes on.
    QMetaObject::invokeMethod(
        portal_,
        [this, address, &registered] {
          auto bus = QDBusConnection::connectToBus(QString::fromStdString(address), "portal");
          registered = bus.registerService("org.freedesktop.portal.Desktop") &&
                       bus.registerObject(
                           "/org/freedesktop/portal/desktop", portal_,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        },
        Qt::BlockingQueuedConnection);
    ASSERT_TRUE(registered);
  }

  // The portal is deleted on the thread it lives on, and only then is that thread stopped, because
  // its event loop has to run the lambda. In a test without a portal, portal_ is null and the
  // thread never started, so quit and wait return at once.
  void TearDown() override {
    if (portal_ != nullptr) {
      QMetaObject::invokeMethod(
          portal_,
          [this] {
            QDBusConnection::disconnectFromBus("portal");
            delete portal_;
          },
          Qt::BlockingQueuedConnection);
      portal_ = nullptr;
    }
    portalThread_.quit();
    portalThread_.wait();
  }

  // Declared before bus_ and so destroyed after it: the directory holds the bus socket.
  TempDir dir_;
  PeerProcess bus_;
  QThread portalThread_;
  StandInPortal* portal_ = nullptr;
};

TEST_F(ColorSchemeTest, PortalValueAndItsChangeSignal) {
  const std::string address = StartBus();
  StartPortal(address);
  auto source = CreateSystemSource(address);
  EXPECT_EQ(source->Current(), Scheme::dark);

  std::vector<Scheme> seen;
  source->Watch([&seen](Scheme scheme) { seen.push_back(scheme); });
  QTest::qWait(100);  // the signal match reaches the bus
  // The portal lives on another thread, so this call is queued there and returns at once. The
  // report arrives while qWaitFor runs this thread's event loop.
  QMetaObject::invokeMethod(portal_, [this] { portal_->change(2); });
  ASSERT_TRUE(QTest::qWaitFor([&seen] { return !seen.empty(); }, 5000));
  EXPECT_EQ(seen, std::vector<Scheme>{Scheme::light});
  // Current asks the portal again, so this checks the stored value and not the signal.
  EXPECT_EQ(source->Current(), Scheme::light);
}

TEST_F(ColorSchemeTest, GnomeSettingWhenNoPortalAnswers) {
  const std::string address = StartBus();
  const std::string bin = dir_.Path() + "/bin";
  std::filesystem::create_directories(bin);
  {
    // The scope closes the file before it is run: Linux refuses to execute a file that is still
    // open for writing.
    QFile script(QString::fromStdString(bin + "/gsettings"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(
        "#!/bin/sh\n[ \"$*\" = 'get org.gnome.desktop.interface color-scheme' ] && "
        "echo \"'prefer-dark'\"\n");
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  const QByteArray path = qgetenv("PATH");
  // Put first, the script is found before an installed gsettings. It answers only the exact
  // arguments the source should pass and otherwise exits with an error.
  qputenv("PATH", QByteArray::fromStdString(bin) + ":" + path);
  auto source = CreateSystemSource(address);
  EXPECT_EQ(source->Current(), Scheme::dark);
  qputenv("PATH", path);
}

}  // namespace
}  // namespace platform::color_scheme

#include "color_scheme_interop_test.moc"
