// The Me page in the shell under Xvfb, with and without a plan, wide and narrow, light and dark;
// rows reach their actions and five quick taps on the version line switch the overlay.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <memory>

#include "app/runtime/manual_clock.h"
#include "app/screens/account/me_page_model.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_test_display.h"

namespace nerovik::account {
namespace {

class MePageUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(ui::testGuiApp(), nullptr) << "Xvfb is missing (package xvfb)";
    ui_ = new ui::UiApp(nullptr);
    QFont font;
    font.setFamilies(ui_->theme()->fontFamilies());
    QGuiApplication::setFont(font);
  }
  static void TearDownTestSuite() { delete ui_; }

  void SetUp() override {
    ui_->texts()->setLanguage("en");
    ui_->theme()->setMode("light");
    engine_ = std::make_unique<QQmlEngine>();
    ui::registerUiModule(*engine_);
    engine_->rootContext()->setContextProperty("meScreen", &model_);
    view_ = std::make_unique<QQuickView>(engine_.get(), nullptr);
    view_->setFlags(Qt::Window | Qt::FramelessWindowHint);
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setSource(QUrl(ui::kMainQml));
    ASSERT_EQ(view_->status(), QQuickView::Ready)
        << view_->errors().value(0).toString().toStdString();
    view_->resize(1280, 800);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get(), 10000));
    ui_->session()->setAuthStatus(2);
    ui_->tabs()->switchTab(5);
  }
  void TearDown() override {
    view_.reset();
    engine_.reset();
    ui_->tabs()->switchTab(0);
    ui_->session()->setProperty("pendingOrders", 0);
  }

  QQuickItem* root() const { return view_->rootObject(); }
  static QList<QQuickItem*> shown(QQuickItem* item, const QString& name) {
    QList<QQuickItem*> found;
    if (!item->isVisible()) return found;
    if (item->objectName() == name) found << item;
    for (QQuickItem* child : item->childItems())
      found << shown(child, name);
    return found;
  }
  static QStringList texts(QQuickItem* item) {
    QStringList all;
    if (!item->isVisible()) return all;
    const QVariant text = item->property("text");
    if (text.isValid() && item->inherits("QQuickText")) all << text.toString();
    for (QQuickItem* child : item->childItems())
      all << texts(child);
    return all;
  }
  void resizeTo(int width) const {
    view_->resize(width, 800);
    EXPECT_TRUE(QTest::qWaitFor([&] { return root()->width() == width; }, 3000));
    QTest::qWait(150);
  }
  void shot(const QString& name) const {
    EXPECT_TRUE(
        view_->grabWindow().save(QStringLiteral(NEROVIK_SCREENSHOT_DIR "/") + name + ".png"));
  }
  void click(QQuickItem* item) const {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }

  static inline ui::UiApp* ui_ = nullptr;
  runtime::ManualClock clock_{QDateTime(QDate(2026, 3, 10), QTime(12, 0))};
  QStringList opened_;
  int overlayFlips_ = 0;
  MePageModel model_{
      {[this](const QString& key) { opened_.append(key); }, [] {}, [this] { ++overlayFlips_; },
       [] { return runtime::appClock().now(); },
       [this] {
         ++siteOpens_;
         return QString();  // nothing a browser would take
       },
       [this] { return canContactSupport_; },
       [this](const QString& key, bool on) { opened_.append(key + (on ? "=on" : "=off")); },
       [this](const QString& mode) { opened_.append("theme=" + mode); },
       [this](const QString& code) { opened_.append("locale=" + code); },
       [this](bool failed) { opened_.append(failed ? "update!" : "update"); },
       [] { return QStringLiteral("Updated 09:30"); }}};
  int siteOpens_ = 0;
  bool canContactSupport_ = false;
  QQuickItem* row(const QString& key) const {
    for (QQuickItem* item : shown(root(), "meRow")) {
      if (item->property("modelData").toMap()["key"] == key) return item;
    }
    return nullptr;
  }
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickView> view_;
};

TEST_F(MePageUiTest, PicturesWithAndWithoutAPlan) {
  panel::PanelUser user;
  user.email = "ada@example.com";
  user.balance = 12.5;
  panel::UserSubscription plan;
  plan.planId = 2;
  plan.planName = "Pro";
  plan.transferEnable = 100LL * 1024 * 1024 * 1024;
  plan.d = plan.transferEnable;
  plan.deviceLimit = 3;
  plan.expiredAt = QDateTime(QDate(2026, 4, 9), QTime(9, 0));
  panel::UserReminders reminders;
  reminders.loaded = true;
  reminders.aliveIp = 2;
  reminders.allowNewPeriod = true;
  model_.setVersion("1.4.2");
  model_.setInviteRate(20);
  const struct {
    const char* name;
    std::optional<panel::UserSubscription> subscription;
    const char* mustShow;
  } cases[] = {{"plan", plan, "Start next period now"}, {"noplan", std::nullopt, "No plan"}};
  for (const auto& c : cases) {
    model_.setAccount(user, c.subscription, reminders);
    for (const char* theme : {"light", "dark"}) {
      ui_->theme()->setMode(theme);
      for (const int width : {1280, 690}) {
        resizeTo(width);
        shot(QString("me-%1-%2-%3").arg(c.name).arg(width).arg(theme));
        const QStringList all = texts(root());
        EXPECT_TRUE(all.contains(QString::fromUtf8(c.mustShow))) << c.name << width;
        EXPECT_TRUE(all.contains(QStringLiteral("20% back per order"))) << c.name << width;
        EXPECT_EQ(all.contains(QStringLiteral("2 / 3")), c.subscription.has_value());
        EXPECT_EQ(all.contains(QStringLiteral("Order history")), width < 1000);
      }
    }
  }
  EXPECT_TRUE(texts(root()).contains(QStringLiteral("¥12.50")));
}

TEST_F(MePageUiTest, RowsOpenTheirPanelsAndTheVersionLineTogglesTheOverlay) {
  model_.setAccount(std::nullopt, std::nullopt, {});
  resizeTo(1280);
  QQuickItem* reminders = row("reminders");
  ASSERT_NE(reminders, nullptr);
  click(reminders);
  EXPECT_EQ(opened_, QStringList{"reminders"});
  // A running refresh spins in place of its icon and takes no tap.
  model_.setRefreshing(true);
  QTest::qWait(50);
  EXPECT_EQ(shown(root(), "meRowBusy").size(), 1);
  click(row("refresh"));
  EXPECT_EQ(opened_, QStringList{"reminders"});
  model_.setRefreshing(false);
  QTest::qWait(50);
  EXPECT_TRUE(shown(root(), "meRowBusy").isEmpty());
  // "Live support" only while the configuration offers a channel.
  EXPECT_EQ(row("support"), nullptr);
  canContactSupport_ = true;
  model_.refresh();
  QTest::qWait(50);
  for (const char* key : {"refresh", "dashboard", "support"})
    click(row(key));
  EXPECT_EQ(opened_, (QStringList{"reminders", "refresh", "dashboard", "support"}));
  // The version line ends the page: scrolled into reach first.
  auto* page = shown(root(), "mePage").value(0);
  ASSERT_NE(page, nullptr);
  page->setProperty("contentY",
                    std::max(0.0, page->property("contentHeight").toDouble() - page->height()));
  QTest::qWait(50);
  QQuickItem* version = shown(root(), "versionLine").value(0);
  ASSERT_NE(version, nullptr);
  for (int i = 0; i < 10; ++i) {
    clock_.advance(runtime::Millis(150));
    click(version);
  }
  EXPECT_EQ(overlayFlips_, 2);
}

// The narrow page's order row carries the number of orders waiting for payment, as the wide
// layout's side rail does; none at 0, and at most 99.
TEST_F(MePageUiTest, TheOrderRowCountsPendingOrders) {
  model_.setAccount(std::nullopt, std::nullopt, {});
  resizeTo(690);
  const struct {
    int pending;
    const char* shows;  // empty: no badge
  } cases[] = {{0, ""}, {1, "1"}, {3, "3"}, {150, "99"}, {0, ""}};
  for (const auto& c : cases) {
    ui_->session()->setProperty("pendingOrders", c.pending);
    QTest::qWait(50);
    QQuickItem* orders = row("orders");
    ASSERT_NE(orders, nullptr);
    const QList<QQuickItem*> badges = shown(root(), "meRowCount");
    if (*c.shows == '\0') {
      EXPECT_TRUE(badges.isEmpty()) << c.pending;
      continue;
    }
    ASSERT_EQ(badges.size(), 1) << c.pending;
    EXPECT_EQ(shown(orders, "meRowCount"), badges) << "the badge sits on the order row";
    EXPECT_EQ(texts(badges.first()), QStringList{QString::fromUtf8(c.shows)}) << c.pending;
    if (c.pending == 3) {
      for (const char* theme : {"light", "dark"}) {
        ui_->theme()->setMode(theme);
        QTest::qWait(100);
        shot(QString("me-pending-orders-690-%1").arg(theme));
      }
      ui_->theme()->setMode("light");
    }
  }
  ui_->session()->setProperty("pendingOrders", 2);
  click(row("orders"));
  EXPECT_EQ(opened_, QStringList{"orders"});
  // The wide layout has no order row (its side rail counts them).
  resizeTo(1280);
  EXPECT_EQ(row("orders"), nullptr);
  EXPECT_TRUE(shown(root(), "meRowCount").isEmpty());
}

TEST_F(MePageUiTest, TheAboutDialogInBothLayoutsAndThemes) {
  model_.setAccount(std::nullopt, std::nullopt, {});
  model_.setVersion("1.4.2");
  for (const int width : {1280, 690}) {
    for (const char* theme : {"light", "dark"}) {
      ui_->theme()->setMode(theme);
      resizeTo(width);
      QQuickItem* about = row("about");
      ASSERT_NE(about, nullptr) << width;
      // The narrow page scrolls the row into reach first.
      if (auto* page = shown(root(), "mePage").value(0)) {
        page->setProperty(
            "contentY", std::max(0.0, page->property("contentHeight").toDouble() - page->height()));
        QTest::qWait(50);
      }
      click(about);
      ASSERT_TRUE(QTest::qWaitFor([&] { return shown(root(), "aboutDialog").size() == 1; }, 2000));
      EXPECT_TRUE(texts(root()).contains("Nerovik 1.4.2"));
      QTest::qWait(150);
      shot(QString("about-%1-%2").arg(width).arg(theme));
      click(shown(root(), "aboutGotIt").first());
      EXPECT_TRUE(QTest::qWaitFor([&] { return shown(root(), "aboutDialog").isEmpty(); }, 2000));
    }
  }
  EXPECT_TRUE(opened_.isEmpty());  // the page shows the dialog itself
  click(row("about"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(root(), "aboutDialog").size() == 1; }, 2000));
  click(shown(root(), "aboutVisit").first());
  EXPECT_EQ(siteOpens_, 1);
}

// The connection and other rows: a switch flips on a tap of its row or of the switch, a segment
// is chosen only on the control, and the update row's texts follow the check's state.
TEST_F(MePageUiTest, SettingsRowsSwitchChooseAndCheckForUpdates) {
  model_.setAccount(std::nullopt, std::nullopt, {});
  MePageModel::Settings settings;
  settings.systemProxy = true;
  settings.themeMode = "light";
  model_.setSettings(settings);
  const struct {
    MePageModel::UpdateState update;
    const char* shows;
    const char* tapped;
  } updates[] = {
      {{"", false}, "Up to date", "update"},
      {{"", true}, "Couldn't check, tap to retry", "update!"},
      {{"1.5.0", false}, "New version 1.5.0", "update"},
  };
  for (const int width : {1280, 690}) {
    resizeTo(width);
    auto* page = shown(root(), "mePage").value(0);
    ASSERT_NE(page, nullptr);
    page->setProperty("contentY",
                      std::max(0.0, page->property("contentHeight").toDouble() - page->height()));
    QTest::qWait(100);
    // Launch at startup only in the wide layout.
    EXPECT_EQ(row("autoLaunch") != nullptr, width > 1000);
    EXPECT_TRUE(texts(root()).contains("Updated 09:30")) << width;
    for (const char* theme : {"light", "dark"}) {
      ui_->theme()->setMode(theme);
      model_.setUpdateState(updates[2].update);
      QTest::qWait(100);
      shot(QString("me-settings-%1-%2").arg(width).arg(theme));
    }
    ui_->theme()->setMode("light");
    for (const auto& u : updates) {
      model_.setUpdateState(u.update);
      QTest::qWait(50);
      EXPECT_TRUE(texts(root()).contains(QString::fromUtf8(u.shows))) << u.shows;
      opened_.clear();
      click(row("update"));
      EXPECT_EQ(opened_, QStringList{u.tapped});
    }
    opened_.clear();
    click(row("tun"));  // the row
    QQuickItem* proxySwitch = nullptr;
    for (QQuickItem* item : shown(row("systemProxy"), "meRowSwitch"))
      proxySwitch = item;
    ASSERT_NE(proxySwitch, nullptr);
    click(proxySwitch);        // the switch itself
    click(row("appearance"));  // the row outside the control: nothing
    QQuickItem* segments = shown(row("language"), "meRowSegmented").value(0);
    ASSERT_NE(segments, nullptr);
    const QPointF english =
        segments->mapToScene(QPointF(segments->width() * 3 / 4, segments->height() / 2));
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, english.toPoint());
    QQuickItem* themes = shown(row("appearance"), "meRowSegmented").value(0);
    ASSERT_NE(themes, nullptr);
    const QPointF dark = themes->mapToScene(QPointF(themes->width() * 5 / 6, themes->height() / 2));
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, dark.toPoint());
    EXPECT_EQ(opened_, (QStringList{"tun=on", "systemProxy=off", "locale=en", "theme=dark"}))
        << width;
  }
}

}  // namespace
}  // namespace nerovik::account
