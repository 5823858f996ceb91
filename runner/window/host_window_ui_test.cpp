// The host window with the real application library, offscreen on one 1600 x 1000 screen: the
// window starts hidden, the plug-ins register in their fixed order, the application shows the
// window centred with the build's version, and a running instance is brought forward instead of
// opening a second window.
#include "runner/window/host_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include "platform/instance/fake_running_instance.h"
#include "runner/window/runner_plugins.h"
#include "support/netns.h"

namespace nerovik::runner {
namespace {

class HostWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The application starts with the build's own settings, which name outside servers: the
    // whole process moves into a namespace with only loopback before any thread starts, so every
    // thread the application makes is inside too.
    no_namespace_ = new std::string(testing::NetNamespace::Unavailable());
    if (no_namespace_->empty()) {
      namespace_ = new testing::NetNamespace("host-window");
      inside_ = new testing::NetNamespace::Entered(*namespace_);
    }
    home_ = new QTemporaryDir();
    QFile screens(home_->filePath("screens.json"));
    ASSERT_TRUE(screens.open(QIODevice::WriteOnly));
    screens.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1600,
                                   "height": 1000, "logicalDpi": 96, "dpr": 1}]})");
    screens.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName().toUtf8());
    qputenv("XDG_DATA_HOME", home_->path().toUtf8());
    static int argc = 1;
    static char name[] = "host_window_ui_test";
    static char* argv[] = {name, nullptr};
    // As in the runner: the application's tray icon and menu are widgets.
    app_ = new QApplication(argc, argv);
    QApplication::setApplicationName("Nerovik");
  }

  static void TearDownTestSuite() {
    delete inside_;
    inside_ = nullptr;
    delete namespace_;  // the application's threads keep the namespace until they end
    namespace_ = nullptr;
  }

  static EngineProject Project() {
    EngineProject project = EngineProject::ForFolder("unused");
    project.applicationFile = NEROVIK_APP_SO;
    return project;
  }

  // Why the application cannot be started here, or "".
  static const std::string& NoNamespace() { return *no_namespace_; }

  static inline std::string* no_namespace_ = nullptr;
  static inline testing::NetNamespace* namespace_ = nullptr;
  static inline testing::NetNamespace::Entered* inside_ = nullptr;
  static inline QTemporaryDir* home_ = nullptr;
  static inline QApplication* app_ = nullptr;
};

TEST_F(HostWindowTest, RunningInstanceIsActivatedInsteadOfASecondWindow) {
  auto fake = std::make_unique<platform::instance::FakeRunningInstance>();
  fake->running = true;
  auto* instance = fake.get();
  HostWindow window(Project(), std::move(fake));
  EXPECT_FALSE(window.OpenWindow("Nerovik", {10, 10}, {1280, 720}));
  EXPECT_EQ(instance->activations, 1);
  EXPECT_EQ(window.WindowHandle(), nullptr);
}

TEST_F(HostWindowTest, MissingApplicationMeansNoWindow) {
  EngineProject project = Project();
  project.applicationFile = "/nonexistent/app.so";
  HostWindow window(project, std::make_unique<platform::instance::FakeRunningInstance>());
  EXPECT_FALSE(window.OpenWindow("Nerovik", {10, 10}, {1280, 720}));
}

TEST_F(HostWindowTest, StartsHiddenThenTheApplicationShowsIt) {
  if (!NoNamespace().empty()) GTEST_SKIP() << NoNamespace();
  auto fake = std::make_unique<platform::instance::FakeRunningInstance>();
  auto* instance = fake.get();
  HostWindow window(Project(), std::move(fake));
  ASSERT_TRUE(window.OpenWindow("Nerovik", {10, 10}, {1280, 720}));
  QQuickWindow* handle = window.WindowHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(handle->isVisible());
  EXPECT_EQ(handle->title(), "Nerovik");
  EXPECT_EQ(window.RegisteredPlugins(),
            std::vector<std::string>(kRunnerPlugins.begin(), kRunnerPlugins.end()));

  ASSERT_TRUE(QTest::qWaitFor([&] { return handle->isVisible(); }, 5000));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(handle, 5000));
  // Shown in the middle of the screen, not where the runner made it; with the build's version.
  EXPECT_EQ(handle->screen()->geometry(), QRect(0, 0, 1600, 1000));
  EXPECT_EQ(handle->position(), QPoint((1600 - 1280) / 2, (1000 - 720) / 2));
  EXPECT_EQ(handle->minimumSize(), QSize(720, 520));
  EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral(NV_EXPECTED_VERSION));
  QImage shot = handle->grabWindow();
  EXPECT_EQ(shot.size(), QSize(1280, 720) * handle->devicePixelRatio());
  EXPECT_TRUE(shot.save(QStringLiteral(NEROVIK_SCREENSHOT_DIR "/nerovik-window.png")));

  handle->hide();
  instance->Activate();  // a later start asks for the window
  EXPECT_TRUE(handle->isVisible());

  // The app's start-up reads the map on a worker: let that end and its continuation run, so no
  // coroutine is left waiting for an event loop that never runs again when the program exits.
  QThreadPool::globalInstance()->waitForDone(20'000);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace nerovik::runner
