// The screens under a real X server (Xvfb, started by the test) with the CJK fonts: routes,
// layouts, language and theme switches, a dialog and a toast, saved as screenshots in both
// languages and themes; and the painters and the wheel easing on real items.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWheelEvent>
#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/runtime/manual_clock.h"
#include "app/state/app_global_state.h"
#include "app/ui/frame_timings.h"
#include "app/ui/online_devices_model.h"
#include "app/ui/painters.h"
#include "app/ui/perf_sources.h"
#include "app/ui/smooth_wheel_scroll.h"
#include "app/ui/system_theme.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_test_display.h"
#include "support/peer_process.h"
#include "support/qt_dbus_manager.h"

namespace nerovik::ui {

// The desktop portal's Settings interface as xdg-desktop-portal answers it: Read wraps the value
// in a second variant, and each change is announced with SettingChanged.
class StandInPortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  std::atomic<uint> value{2};  // prefers light

 public slots:
  QDBusVariant Read(const QString& group, const QString& key) {
    if (group != "org.freedesktop.appearance" || key != "color-scheme") return {};
    return QDBusVariant(QVariant::fromValue(QDBusVariant(value.load())));
  }
  void change(uint next) {
    value = next;
    emit SettingChanged("org.freedesktop.appearance", "color-scheme", QDBusVariant(next));
  }

 signals:
  void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

namespace {

QCoro::Task<QJsonObject> devicesAnswer() {
  co_return QJsonObject{{"devices", QJsonArray{QJsonObject{{"ip", "203.0.113.7"},
                                                           {"device", "Windows PC"},
                                                           {"client", "Nerovik"},
                                                           {"location", "Tokyo"},
                                                           {"online", true}},
                                               QJsonObject{{"ip", "198.51.100.4"},
                                                           {"device", "iPhone"},
                                                           {"last_seen_at", 1765000000}}}},
                        {"online_count", 5},
                        {"limit", 3},
                        {"over_limit", true}};
}

class ShellUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir();
    ASSERT_TRUE(testGuiApp()) << "Xvfb is missing (package xvfb)";
    ui_ = new UiApp(nullptr);
    QFont font;
    font.setFamilies(ui_->theme()->fontFamilies());
    QGuiApplication::setFont(font);
    engine_ = new QQmlEngine();
    registerUiModule(*engine_);
    view_ = new QQuickView(engine_, nullptr);
    view_->setFlags(Qt::Window | Qt::FramelessWindowHint);
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setSource(QUrl(kMainQml));
    ASSERT_EQ(view_->status(), QQuickView::Ready)
        << view_->errors().value(0).toString().toStdString();
    view_->resize(1280, 800);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_, 10000));
  }

  static void TearDownTestSuite() {
    delete view_;
    delete engine_;
    delete ui_;
    delete dir_;
  }

  void SetUp() override {
    ui_->toasts()->hide();
    ui_->session()->setAuthStatus(0);
    ui_->texts()->setLanguage("zh");
    ui_->theme()->setMode("light");
    view_->resize(1280, 800);
    root()->setSize(QSizeF(1280, 800));  // a test may have sized the root alone
  }

  static QQuickItem* root() { return view_->rootObject(); }

  // A 300 x 300 Flickable over 3000 px of content, in the window.
  static std::unique_ptr<QQuickItem> TallFlickable() {
    QQmlComponent component(engine_);
    component.setData("import QtQuick\nFlickable { width: 300; height: 300; contentHeight: 3000 }",
                      QUrl());
    std::unique_ptr<QQuickItem> list(qobject_cast<QQuickItem*>(component.create()));
    if (list) list->setParentItem(root());
    return list;
  }

  static void WheelNotch(QQuickItem* item, int eighths) {
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, eighths), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(item, &event);
  }

  static QImage Shot(const QString& name) {
    QTest::qWait(120);  // a frame or two after the change
    QImage image = view_->grabWindow();
    EXPECT_TRUE(image.save(QStringLiteral(NEROVIK_SCREENSHOT_DIR "/") + name + ".png"));
    return image;
  }

  // Every text the item tree shows.
  static QStringList Texts(QQuickItem* item) {
    QStringList all;
    if (!item->isVisible()) return all;
    const QVariant text = item->property("text");
    if (text.isValid() && item->inherits("QQuickText")) all << text.toString();
    for (QQuickItem* child : item->childItems())
      all << Texts(child);
    return all;
  }

  static void SignIn() {
    ui_->session()->setProperty("email", "mia@example.com");
    ui_->session()->setProperty("planName", "Pro");
    ui_->session()->setProperty("connected", true);
    ui_->session()->setProperty("pendingOrders", 2);
    ui_->session()->setProperty("unseenNotice", true);
    ui_->session()->setProperty("newVersion", "1.4.0");
    ui_->session()->setAuthStatus(2);
  }

  static inline QTemporaryDir* dir_ = nullptr;
  static inline UiApp* ui_ = nullptr;
  static inline QQmlEngine* engine_ = nullptr;
  static inline QQuickView* view_ = nullptr;
};

// Finds the first item below `item` whose objectName is `name`.
QQuickItem* Find(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = Find(child, name)) return found;
  }
  return nullptr;
}

TEST_F(ShellUiTest, ScreenshotsInBothLanguagesAndThemes) {
  const struct {
    const char* language;
    const char* theme;
    QRgb background;
    const char* home;
  } cases[] = {
      {"zh", "light", 0xFFE8F1FB, "首页"},
      {"zh", "dark", 0xFF0B111B, "首页"},
      {"en", "light", 0xFFE8F1FB, "Home"},
      {"en", "dark", 0xFF0B111B, "Home"},
  };
  OnlineDevicesModel devices([] { return devicesAnswer(); });
  root()->setProperty("devicesModel", QVariant::fromValue(&devices));
  for (const auto& c : cases) {
    const QString tag = QString("%1-%2").arg(c.language, c.theme);
    ui_->toasts()->hide();
    SCOPED_TRACE(tag.toStdString());
    ui_->texts()->setLanguage(c.language);
    ui_->theme()->setMode(c.theme);
    ui_->session()->setAuthStatus(0);
    view_->resize(1280, 800);
    QImage splash = Shot("splash-" + tag);
    EXPECT_EQ(splash.pixel(8, 60), c.background);
    EXPECT_TRUE(Texts(root()).contains("Nerovik"));

    SignIn();
    QImage wide = Shot("shell-1280-" + tag);
    EXPECT_EQ(wide.pixel(1270, 700), c.background);
    // Around the navigation's panel the page background shows: in its left margin, in the gap
    // to the page and below the panel.
    for (const QPoint at : {QPoint(5, 400), QPoint(220, 400), QPoint(100, 796)})
      EXPECT_EQ(wide.pixel(at), c.background) << at.x() << "," << at.y();
    EXPECT_TRUE(Texts(root()).contains(QString::fromUtf8(c.home)));

    view_->resize(690, 800);
    Shot("shell-690-" + tag);

    view_->resize(1280, 800);
    QVariant dialog;
    QMetaObject::invokeMethod(root(), "showDevicesPanel", Q_RETURN_ARG(QVariant, dialog),
                              Q_ARG(QVariant, QVariant::fromValue(&devices)));
    QTest::qWait(50);
    Shot("dialog-" + tag);
    const QStringList shown = Texts(root());
    EXPECT_TRUE(shown.contains(ui_->texts()->devicesCount(5, 3)));
    EXPECT_TRUE(shown.contains(ui_->texts()->devicesOverLimit()));
    QMetaObject::invokeMethod(root(), "closeTopRoute");

    ui_->toasts()->show(QString::fromUtf8(c.language == QLatin1String("zh") ? "已复制" : "Copied"));
    const QImage toast = Shot("toast-" + tag);
    // A 1 px border in the divider colour (translucent, over the page) in the dark theme only;
    // none in the light one.
    QQuickItem* card = Find(root(), "toast");
    const QPoint edge(qRound(card->x() + card->width() / 2), qRound(card->y()));
    const QColor divider = ui_->theme()->divider();
    auto over = [&divider](int top, int page) {
      return qRound(divider.alphaF() * top + (1 - divider.alphaF()) * page);
    };
    const QColor page = QColor::fromRgba(c.background);
    const QColor expectedEdge =
        QString(c.theme) == QLatin1String("dark")
            ? QColor(over(divider.red(), page.red()), over(divider.green(), page.green()),
                     over(divider.blue(), page.blue()))
            : ui_->theme()->toastBackgroundColour();
    EXPECT_LE(std::abs(qRed(toast.pixel(edge)) - expectedEdge.red()), 1);
    EXPECT_LE(std::abs(qGreen(toast.pixel(edge)) - expectedEdge.green()), 1);
    EXPECT_LE(std::abs(qBlue(toast.pixel(edge)) - expectedEdge.blue()), 1);
  }
}

TEST_F(ShellUiTest, LayoutFollowsTheWidthOnEveryResize) {
  SignIn();
  auto sideNavShown = [] {
    // The side navigation carries the Orders tab; the bottom bar does not.
    return Texts(root()).contains(QStringLiteral("订单"));
  };
  const struct {
    double width;
    bool wide;
  } cases[] = {{1280, true}, {700, true}, {699.5, false}, {690, false}, {700, true}};
  for (const auto& c : cases) {
    root()->setWidth(c.width);
    QTest::qWait(20);
    EXPECT_EQ(root()->property("wide").toBool(), c.wide) << c.width;
    EXPECT_EQ(sideNavShown(), c.wide) << c.width;
  }
}

TEST_F(ShellUiTest, LanguageSwitchChangesEveryTextAtOnce) {
  SignIn();
  QTest::qWait(20);
  const QStringList chinese = Texts(root());
  EXPECT_TRUE(chinese.contains("首页"));
  EXPECT_TRUE(chinese.contains("暂无套餐") || chinese.contains("Pro套餐"));
  // The wide layout's navigation, drawn from a cached picture of its own.
  const QRect navigation(0, 0, 222, 800);
  const QImage chineseNavigation = Shot("language-switch-zh").copy(navigation);
  ui_->texts()->setLanguage("en_US");
  const QStringList english = Texts(root());  // no wait: the same turn
  for (const char* text : {"首页", "线路", "套餐", "订单", "公告", "Pro套餐"})
    EXPECT_FALSE(english.contains(QString::fromUtf8(text))) << text;
  for (const char* text : {"Home", "Lines", "Plans", "Orders", "Notices", "Pro plan"})
    EXPECT_TRUE(english.contains(text)) << text;
  EXPECT_NE(Shot("language-switch-en").copy(navigation), chineseNavigation)
      << "the navigation is still drawn with its Chinese words";
  // Qt's own controls (dialog buttons, text menus) take Qt's translations, switched alike.
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
  ui_->texts()->setLanguage("zh");
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
}

TEST_F(ShellUiTest, TitleBarDoubleClickMaximisesAndRestores) {
  SignIn();
  QTest::qWait(20);
  QQuickItem* drag = Find(root(), "titleDrag");
  ASSERT_TRUE(drag);
  ASSERT_GT(drag->width(), 100);  // the badge and the window buttons leave it the rest
  const QPoint middle = drag->mapToScene(QPointF(drag->width() / 2, drag->height() / 2)).toPoint();
  QTest::mouseDClick(view_, Qt::LeftButton, Qt::NoModifier, middle);
  EXPECT_EQ(view_->visibility(), QWindow::Maximized);
  QTest::mouseDClick(view_, Qt::LeftButton, Qt::NoModifier, middle);
  EXPECT_EQ(view_->visibility(), QWindow::Windowed);
}

TEST_F(ShellUiTest, TitleBarBadgeOnlyWithANewerVersion) {
  SignIn();
  QTest::qWait(20);
  EXPECT_TRUE(Texts(root()).contains("新版本 1.4.0"));
  ui_->session()->setProperty("newVersion", "");
  EXPECT_FALSE(Texts(root()).join("|").contains("新版本"));
}

// Messages from outside the window (a core restart, the tray, the close hint) reach the corner
// card through the app-wide state, as the running app wires it: they come a second apart, each
// stays four seconds, and the card shows the newest one still there, over an open dialog too.
TEST_F(ShellUiTest, TransientMessagesComeOneSecondApartInTheCornerCard) {
  runtime::ManualClock clock;
  state::AppGlobalState global;
  global.setMessageHost(&ui_->messages()->messages());
  SignIn();
  OnlineDevicesModel devices([] { return devicesAnswer(); });
  root()->setProperty("devicesModel", QVariant::fromValue(&devices));
  QVariant dialog;
  QMetaObject::invokeMethod(root(), "showDevicesPanel", Q_RETURN_ARG(QVariant, dialog),
                            Q_ARG(QVariant, QVariant::fromValue(&devices)));
  QQuickItem* card = Find(root(), "messageCard");
  ASSERT_TRUE(card);
  EXPECT_FALSE(card->isVisible());

  for (const char* text : {"one", "two", "three"})
    global.showMessage(text);
  const struct {
    int atMs;
    const char* shown;  // nullptr: no card
  } steps[] = {{0, "one"},      {999, "one"},    {1000, "two"},  {2000, "three"},
               {3999, "three"}, {5999, "three"}, {6000, nullptr}};
  int now = 0;
  for (const auto& step : steps) {
    clock.advance(runtime::Millis(step.atMs - now));
    now = step.atMs;
    SCOPED_TRACE(step.atMs);
    EXPECT_EQ(card->isVisible(), step.shown != nullptr);
    if (step.shown) {
      EXPECT_EQ(Find(card, "messageText")->property("text").toString(), step.shown);
    }
  }

  for (const char* theme : {"light", "dark"}) {
    ui_->theme()->setMode(theme);
    global.showMessage("已重新连接");
    const QImage shot = Shot(QStringLiteral("message-") + theme);
    // In the top-right corner, 12 px from the side and 64 from the top, as wide as its text.
    EXPECT_DOUBLE_EQ(card->x() + card->width(), 1280 - 12);
    EXPECT_DOUBLE_EQ(card->y(), 64);
    EXPECT_LT(card->width(), 200);
    EXPECT_EQ(shot.pixel(qRound(card->x() + 4), qRound(card->y() + card->height() / 2)),
              ui_->theme()->canvas().rgba());
    clock.advance(runtime::Millis(4000));
    EXPECT_FALSE(card->isVisible());
  }

  // A long text wraps inside 500 px, or inside the window less its margins when that is smaller.
  global.showMessage(QString(40, QChar(0x7EBF)).repeated(4).toStdString());
  EXPECT_DOUBLE_EQ(card->width(), 500);
  root()->setWidth(400);
  EXPECT_DOUBLE_EQ(card->width(), 400 - 24);
  EXPECT_DOUBLE_EQ(card->x(), 12);
  clock.advance(runtime::Millis(4000));
  root()->setWidth(1280);
  QMetaObject::invokeMethod(root(), "closeTopRoute");
  QTest::qWait(20);  // the dialog goes before the model it shows
}

// Ctrl+Shift+P on the window turns the overlay on and records the window's own frames; pressed
// again, the report is saved with the screen each second was spent on and the app's facts.
TEST_F(ShellUiTest, CtrlShiftPOnTheWindowRecordsItsFrames) {
  static bool attached = [] {
    attachPerfSources(*view_, ui_->recorder());
    attachPerfAppSources(
        *ui_, [] { return true; }, [] { return 12; });
    // The key handler and the flag's listener, as the home route installs them.
    view_->installEventFilter(ui_->perf());
    PerfOverlay* perf = ui_->perf();
    QObject::connect(perf, &PerfOverlay::onChanged, perf, [perf] { perf->followFlag(); });
    return true;
  }();
  (void)attached;
  QTemporaryDir folder;
  ui_->recorder().setSaveFolder([&folder] { return folder.path(); });
  SignIn();
  ui_->tabs()->switchTo(records::NvTab::lines);
  ui_->texts()->setLanguage("en");

  QTest::keyClick(view_, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(ui_->perf()->on());
  QQuickItem* overlay = Find(root(), "perfOverlay");
  ASSERT_TRUE(overlay);
  EXPECT_TRUE(overlay->isVisible());
  for (int i = 0; i < 10; ++i) {  // frames to time
    view_->resize(1280 - (i % 2), 800);
    QTest::qWait(30);
  }
  EXPECT_GT(ui_->perf()->fps(), 0);
  EXPECT_GT(ui_->perf()->totalMs(), 0);
  EXPECT_TRUE(Find(overlay, "perfFps")->property("text").toString().contains(" fps  "));
  QTest::keyClick(view_, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(ui_->perf()->on());
  QStringList files;
  for (int i = 0; i < 100 && files.isEmpty(); ++i) {
    QTest::qWait(50);
    files = QDir(folder.path()).entryList({"nv-perf-*.json"}, QDir::Files);
  }
  ASSERT_EQ(files.size(), 1);
  QFile file(QDir(folder.path()).filePath(files[0]));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const auto report = nlohmann::json::parse(file.readAll().toStdString());
  EXPECT_EQ(report["end_reason"], "toggle");
  EXPECT_GE(report["summary"]["frames"].get<int>(), 2);
  EXPECT_GT(report["summary"]["total_ms"]["max"].get<double>(), 0);
  EXPECT_LE(report["summary"]["build_ms"]["max"].get<double>(),
            report["summary"]["total_ms"]["max"].get<double>());
  EXPECT_EQ(report["seconds"][0]["route"], "lines");
  EXPECT_EQ(report["seconds"][0]["size"][0], 1280);
  EXPECT_EQ(report["app"]["locale"], "en");
  EXPECT_EQ(report["app"]["dark"], false);
  EXPECT_EQ(report["state"]["lines"], 12);
  EXPECT_EQ(report["state"]["connected"], true);
  ui_->tabs()->switchTo(records::NvTab::home);
}

// The desktop's own setting, read from a stand-in portal on a private session bus as the app
// reads it, recolours the open window live when it turns dark.
TEST_F(ShellUiTest, TheDesktopTurningDarkRecoloursTheWindowLive) {
  testing::StartQtDBusManager();
  const std::string socket = dir_->filePath("bus").toStdString();
  testing::PeerProcess bus(
      {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
  ASSERT_TRUE(bus.Started()) << "dbus-daemon is missing (package dbus)";
  for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
    QThread::msleep(10);
  const std::string address = "unix:path=" + socket;
  // The portal answers on its own thread: the source's first read blocks this one.
  QThread portalThread;
  portalThread.start();
  auto* portal = new StandInPortal;
  portal->moveToThread(&portalThread);
  bool registered = false;
  QMetaObject::invokeMethod(
      portal,
      [portal, address, &registered] {
        auto connection = QDBusConnection::connectToBus(QString::fromStdString(address), "portal");
        registered = connection.registerService("org.freedesktop.portal.Desktop") &&
                     connection.registerObject(
                         "/org/freedesktop/portal/desktop", portal,
                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
      },
      Qt::BlockingQueuedConnection);
  ASSERT_TRUE(registered);

  {
    ui_->theme()->setMode("system");
    SystemThemeFollower follower(::platform::color_scheme::CreateSystemSource(address),
                                 *ui_->theme());
    SignIn();
    EXPECT_EQ(Shot("desktop-light").pixel(1270, 700), 0xFFE8F1FBu);
    QTest::qWait(100);  // the signal match reaches the bus
    QMetaObject::invokeMethod(portal, [portal] { portal->change(1); });
    ASSERT_TRUE(QTest::qWaitFor([] { return ui_->theme()->dark(); }, 5000));
    QTest::qWait(200);  // the colours ease over 200 ms
    EXPECT_EQ(Shot("desktop-dark").pixel(1270, 700), 0xFF0B111Bu);
    ui_->theme()->setMode("light");
  }
  QMetaObject::invokeMethod(
      portal,
      [portal] {
        QDBusConnection::disconnectFromBus("portal");
        delete portal;
      },
      Qt::BlockingQueuedConnection);
  portalThread.quit();
  portalThread.wait();
}

// The narrow layout's bar has no Notices item: with Notices current (the home banner opens it)
// the bar highlights nothing and the page shows. A page pushed over the tab hides the bar; a
// dialog over the window does not.
TEST_F(ShellUiTest, NarrowBarWithNoticesCurrentAndUnderAPushedPage) {
  SignIn();
  view_->resize(690, 800);
  root()->setSize(QSizeF(690, 800));
  QTest::qWait(20);
  QQuickItem* bar = Find(root(), "bottomTabBar");
  ASSERT_TRUE(bar);
  ASSERT_TRUE(bar->isVisible());
  EXPECT_TRUE(Find(bar, "tabHighlight")->isVisible());
  const double shownY = bar->y();
  EXPECT_FALSE(Texts(root()).contains(QStringLiteral("公告")));

  ui_->tabs()->switchTo(records::NvTab::notices);
  QTest::qWait(20);
  EXPECT_FALSE(Find(bar, "tabHighlight")->isVisible());
  EXPECT_TRUE(Texts(root()).contains(QStringLiteral("公告")));  // only the page carries it here

  OnlineDevicesModel devices([] { return devicesAnswer(); });
  root()->setProperty("devicesModel", QVariant::fromValue(&devices));
  QVariant dialog;
  QMetaObject::invokeMethod(root(), "showDevicesPanel", Q_RETURN_ARG(QVariant, dialog),
                            Q_ARG(QVariant, QVariant::fromValue(&devices)));
  QTest::qWait(250);
  EXPECT_DOUBLE_EQ(bar->y(), shownY);
  QMetaObject::invokeMethod(root(), "closeTopRoute");
  QTest::qWait(20);

  ui_->tabs()->setStackDepth(2);
  QTest::qWait(250);  // the bar slides away over 200 ms
  EXPECT_GE(bar->y(), bar->parentItem()->height());
  ui_->tabs()->setStackDepth(1);
  QTest::qWait(250);
  EXPECT_DOUBLE_EQ(bar->y(), shownY);
  ui_->tabs()->switchTo(records::NvTab::home);
}

// A dialog taller than the window keeps 40 px clear of the window's height and scrolls inside.
TEST_F(ShellUiTest, TallDialogScrollsInsideABoxFortyPixelsShorterThanTheWindow) {
  QQmlComponent content(engine_);
  content.setData("import QtQuick\nRectangle { width: 100; implicitHeight: 2000 }", QUrl());
  QVariant dialog;
  QMetaObject::invokeMethod(root(), "showAppDialog", Q_RETURN_ARG(QVariant, dialog),
                            Q_ARG(QVariant, QVariant::fromValue(&content)), Q_ARG(QVariant, 360));
  QTest::qWait(20);
  QQuickItem* frame = Find(root(), "dialogFrame");
  ASSERT_TRUE(frame);
  EXPECT_DOUBLE_EQ(frame->height(), 800 - 40);
  EXPECT_DOUBLE_EQ(frame->width(), 360);
  QQuickItem* scroller = nullptr;
  for (QQuickItem* child : frame->childItems()) {
    if (child->inherits("QQuickFlickable")) scroller = child;
  }
  ASSERT_TRUE(scroller);
  EXPECT_DOUBLE_EQ(scroller->property("contentHeight").toDouble(), 2000);
  EXPECT_LT(scroller->height(), 800 - 40);
  QMetaObject::invokeMethod(root(), "closeTopRoute");
  QTest::qWait(20);
}

TEST_F(ShellUiTest, SharedElementsDrawTheirStates) {
  QQmlComponent component(engine_);
  component.setData(R"(
import QtQuick
import Nerovik.Ui
Column {
  width: 400
  SkeletonList { objectName: "two"; width: 400; count: 1; rowHeight: 70 }
  SkeletonList { objectName: "three"; width: 400; count: 1; rowHeight: 71 }
  SkeletonList { objectName: "none"; width: 400; count: 0 }
  StaleDataBanner { objectName: "banner"; width: 400; reason: "" }
  PxSegmented { objectName: "last"; width: 300; selected: "c"
                items: [{value: "a", label: "A"}, {value: "b", label: "B"}, {value: "c", label: "C"}] }
  PxSegmented { objectName: "one"; width: 300; selected: "a"; items: [{value: "a", label: "A"}] }
  PxSegmented { objectName: "unmatched"; width: 300; selected: "x"; items: [{value: "a", label: "A"}] }
  PxProgressBar { objectName: "over"; width: 200; fraction: 1.4 }
  PxProgressBar { objectName: "empty"; width: 200; fraction: -0.2 }
  PxSwitch { objectName: "readOnly"; value: true }
  PxCountBadge { objectName: "badge"; count: 150 }
}
)",
                    QUrl::fromLocalFile(dir_->filePath("Elements.qml")));
  std::unique_ptr<QQuickItem> column(qobject_cast<QQuickItem*>(component.create()));
  ASSERT_TRUE(column) << component.errorString().toStdString();
  column->setParentItem(root());
  QTest::qWait(20);

  auto visibleBars = [&](const char* list) {
    QQuickItem* bars = Find(Find(column.get(), list), "bars");
    int shown = 0;
    for (QQuickItem* bar : bars->childItems())
      shown += bar->isVisible() ? 1 : 0;
    return shown;
  };
  EXPECT_EQ(visibleBars("two"), 2);
  EXPECT_EQ(visibleBars("three"), 3);
  EXPECT_EQ(Find(column.get(), "none")->height(), 0);

  const QStringList banner = Texts(Find(column.get(), "banner"));
  EXPECT_TRUE(banner.contains(QStringLiteral("当前显示的是上次的内容。")));
  EXPECT_TRUE(banner.contains(QStringLiteral("重试")));

  EXPECT_DOUBLE_EQ(Find(column.get(), "last")->property("alignment").toDouble(), 1);
  EXPECT_DOUBLE_EQ(Find(column.get(), "one")->property("alignment").toDouble(), 0);
  EXPECT_FALSE(Find(Find(column.get(), "unmatched"), "indicator")->isVisible());
  EXPECT_DOUBLE_EQ(Find(Find(column.get(), "over"), "fill")->width(), 200);
  EXPECT_FALSE(Find(Find(column.get(), "empty"), "fill")->isVisible());

  EXPECT_TRUE(Texts(Find(column.get(), "badge")).contains("150"));  // callers cap it, not the badge

  QQuickItem* toggle = Find(column.get(), "readOnly");
  const QPointF centre = toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2));
  QTest::mouseClick(view_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  EXPECT_TRUE(toggle->property("value").toBool());  // no handler: taps change nothing
}

QCoro::Task<QJsonObject> noLimitAnswer() {
  co_return QJsonObject{{"devices", QJsonArray{}}, {"online_count", 2}, {"limit", 0}};
}

TEST_F(ShellUiTest, DevicesPanelNoLimitFormInTheNarrowLayout) {
  OnlineDevicesModel devices([] { return noLimitAnswer(); });
  devices.retry();
  QQmlComponent component(engine_, QUrl("qrc:/Nerovik/Ui/qml/OnlineDevicesPanel.qml"));
  std::unique_ptr<QQuickItem> panel(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
      {{"model", QVariant::fromValue(&devices)}, {"wide", false}})));
  ASSERT_TRUE(panel) << component.errorString().toStdString();
  panel->setWidth(320);
  panel->setParentItem(root());
  QTest::qWait(20);
  QQuickItem* count = Find(panel.get(), "countText");
  ASSERT_TRUE(count);
  EXPECT_EQ(count->property("text").toString(), QStringLiteral("在线 2 · 不限设备数"));
  EXPECT_EQ(count->property("color").value<QColor>(), ui_->theme()->textPrimary());
  EXPECT_FALSE(Find(panel.get(), "overLimitText")->isVisible());
  EXPECT_FALSE(Find(panel.get(), "closeRow")->isVisible());  // the narrow panel closes itself
  EXPECT_TRUE(Texts(panel.get()).contains(ui_->texts()->devicesNone()));
}

TEST_F(ShellUiTest, PaintersDrawTheirGeometry) {
  auto render = [](QQuickPaintedItem& item, QSize size) {
    item.setSize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    item.paint(&painter);
    return image;
  };
  DashedLinePainter dashes;
  dashes.setColor(Qt::red);
  const QImage line = render(dashes, {10, 2});
  // Dashes at x = 0..3 and 7..10 (the second passes the edge), gaps at 4..6.
  for (int x : {0, 3, 7, 9})
    EXPECT_EQ(line.pixel(x, 1), qRgba(255, 0, 0, 255)) << x;
  for (int x : {4, 5, 6})
    EXPECT_EQ(qAlpha(line.pixel(x, 1)), 0) << x;

  DotsPainter dots;
  dots.setColor(Qt::black);
  const QImage resting = render(dots, {160, 100});
  // Phase 0: three dots of 36 px at the bottom, at 45 % opacity; nothing above them.
  EXPECT_NEAR(qAlpha(resting.pixel(18, 82)), 0.45 * 255, 2);
  EXPECT_NEAR(qAlpha(resting.pixel(80, 82)), 0.45 * 255, 2);
  EXPECT_NEAR(qAlpha(resting.pixel(142, 82)), 0.45 * 255, 2);
  EXPECT_EQ(qAlpha(resting.pixel(18, 30)), 0);
  dots.setPhase(0.18);
  const QImage jumping = render(dots, {160, 100});
  EXPECT_EQ(qAlpha(jumping.pixel(18, 18)), 255);  // the first dot at the top, opaque
  EXPECT_EQ(qAlpha(jumping.pixel(18, 82)), 0);

  ProgressArcPainter arc;
  arc.setProgress(0.25);
  const QImage quarter = render(arc, {100, 100});
  // Starts at the right-hand side (angle 0) and sweeps 99° clockwise, down to just past the
  // bottom; the top and the left stay empty.
  EXPECT_GT(qAlpha(quarter.pixel(98, 52)), 0);
  EXPECT_GT(qAlpha(quarter.pixel(47, 98)), 0);
  EXPECT_EQ(qAlpha(quarter.pixel(50, 1)), 0);
  EXPECT_EQ(qAlpha(quarter.pixel(1, 50)), 0);

  FlagTilePainter tile;
  tile.setFillColor(Qt::blue);
  tile.setBorderColor(Qt::white);
  tile.setRadius(3);
  const QImage flag = render(tile, {30, 20});
  EXPECT_EQ(flag.pixel(15, 10), qRgba(0, 0, 255, 255));
  EXPECT_LT(qAlpha(flag.pixel(0, 0)), 128);  // the rounded corner
}

TEST_F(ShellUiTest, TwoWheelNotchesInOneTurnAreOneAnimationByTheirSum) {
  std::unique_ptr<QQuickItem> list = TallFlickable();
  ASSERT_TRUE(list);
  SmoothWheelScroll wheel;
  wheel.setTarget(list.get());
  QSignalSpy started(&wheel, &SmoothWheelScroll::animationStarted);
  auto notch = [&list](int eighths) { WheelNotch(list.get(), eighths); };
  notch(-120);
  notch(-120);
  EXPECT_EQ(started.count(), 0);  // nothing until the turn ends
  QCoreApplication::processEvents();
  ASSERT_EQ(started.count(), 1);
  // The sum is 200 px; the animation covers the last notch only.
  EXPECT_DOUBLE_EQ(started[0][0].toDouble(), 100);
  EXPECT_DOUBLE_EQ(started[0][1].toDouble(), 200);
  QTest::qWait(250);
  EXPECT_DOUBLE_EQ(list->property("contentY").toDouble(), 200);

  notch(120 * 3);  // upwards past the start: clamped to 0
  QCoreApplication::processEvents();
  QTest::qWait(250);
  EXPECT_DOUBLE_EQ(list->property("contentY").toDouble(), 0);
  started.clear();
  notch(120);  // already at the top: no animation
  QCoreApplication::processEvents();
  EXPECT_EQ(started.count(), 0);

  // A notch the same way as a running animation goes on from its target; the other way, from
  // where the content is.
  notch(-120);
  QCoreApplication::processEvents();
  QTest::qWait(30);
  notch(-120);
  QCoreApplication::processEvents();
  ASSERT_EQ(started.count(), 2);
  EXPECT_DOUBLE_EQ(started[1][1].toDouble(), 200);
  QTest::qWait(30);
  const double between = list->property("contentY").toDouble();
  notch(120);
  QCoreApplication::processEvents();
  ASSERT_EQ(started.count(), 3);
  EXPECT_DOUBLE_EQ(started[2][1].toDouble(), std::max(0.0, between - 100));
  QTest::qWait(250);
}

// `scrolling` holds across notches that follow each other and drops once the wheel has rested.
TEST_F(ShellUiTest, WheelScrollingHoldsAcrossNotchesAndEndsAfterARest) {
  std::unique_ptr<QQuickItem> list = TallFlickable();
  ASSERT_TRUE(list);
  SmoothWheelScroll wheel;
  wheel.setTarget(list.get());
  QSignalSpy changed(&wheel, &SmoothWheelScroll::scrollingChanged);
  auto notch = [&list] {
    WheelNotch(list.get(), -120);
    QCoreApplication::processEvents();
  };
  EXPECT_FALSE(wheel.scrolling());
  notch();
  EXPECT_TRUE(wheel.scrolling());
  for (int i = 0; i < 3; ++i) {  // a notch every 60 ms restarts the step: no change between
    QTest::qWait(60);
    notch();
  }
  // The last step ends after 100 ms; the rest holds 150 ms more.
  QTest::qWait(SmoothWheelScroll::kDurationMs + SmoothWheelScroll::kRestMs / 2);
  EXPECT_TRUE(wheel.scrolling());
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !wheel.scrolling(); }, 2000));
  EXPECT_EQ(changed.count(), 2);
}

// A list laid out from the bottom (the support chat) or one whose first rows were re-measured
// starts its content elsewhere than 0: the wheel keeps to the list's own bounds.
TEST_F(ShellUiTest, WheelKeepsToTheBoundsOfAListWhoseContentStartsElsewhere) {
  QQmlComponent component(engine_);
  component.setData(R"(
import QtQuick
ListView {
  width: 300; height: 300
  verticalLayoutDirection: ListView.BottomToTop
  model: 40
  delegate: Rectangle { width: 300; height: 50 }
})",
                    QUrl());
  std::unique_ptr<QQuickItem> list(qobject_cast<QQuickItem*>(component.create()));
  ASSERT_TRUE(list) << component.errorString().toStdString();
  list->setParentItem(root());
  QTest::qWait(20);
  const double bottom = list->property("contentY").toDouble();  // the newest row in view
  const double top = list->property("originY").toDouble();
  ASSERT_LT(top, bottom);
  SmoothWheelScroll wheel;
  wheel.setTarget(list.get());
  auto notch = [&list](int eighths) {
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, eighths), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list.get(), &event);
    QCoreApplication::processEvents();
    QTest::qWait(200);
    return list->property("contentY").toDouble();
  };
  EXPECT_DOUBLE_EQ(notch(-120), bottom);  // down at the newest row: stays
  EXPECT_DOUBLE_EQ(notch(120), bottom - 100);
  EXPECT_DOUBLE_EQ(notch(120 * 30), top);  // up past the oldest row: stops there
  EXPECT_DOUBLE_EQ(notch(-120), top + 100);
}

}  // namespace
}  // namespace nerovik::ui

#include "shell_ui_test.moc"
