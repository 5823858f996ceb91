// The app's window as the app builds it, under a real X server, with the account and support
// objects the app makes: the support button and panel over the sign-in page and over the shell,
// and the Me and notices tabs showing their pages; the Me page's appearance and language choices
// switch the whole window.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QFont>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <nlohmann/json.hpp>

#include "app/control/session_panel_operations.h"
#include "app/panel/api_base_source.h"
#include "app/panel/build_settings.h"
#include "app/panel/config_signer_test_support.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_lists.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/panel_test_support.h"
#include "app/panel/remote_config_service.h"
#include "app/runtime/settle.h"
#include "app/screens/running/account_screens.h"
#include "app/screens/running/settings_follower.h"
#include "app/screens/running/support_screens.h"
#include "app/screens/support/chat_test_support.h"
#include "app/signin/account_refresh.h"
#include "app/state/app_actions.h"
#include "app/state/app_global_state.h"
#include "app/state/app_providers.h"
#include "app/ui/shell_tabs.h"
#include "app/ui/text_scale.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_session.h"
#include "app/ui/ui_test_display.h"
#include "platform/urlopener/fake_url_opener.h"
#include "support/fake_panel.h"

namespace nerovik::support {
namespace {

// Drives the app's QML in a real window and judges it by what the item tree shows. Each test
// builds a temporary home, an address source, a panel client and a session, hands them to the
// screen objects, exposes those to a QML engine and only then loads the main QML, which expects
// them there. From then on the auth status picks the page and the tab number the shell's tab,
// while clicks go to scene coordinates and results are read by walking child items. Since the QML
// reacts through the event loop, nearly every step is followed by a wait. Each test ends by
// setting the auth status to 0 and settling the loop while its objects still live.
class UnreachablePanel final : public panel::ApiBaseSource {
 public:
  // A loopback address, so that a request made through this source never leaves the machine. With
  // nextApiBase answering nullopt there is no second address to move on to either.
  QCoro::Task<QString> currentApiBase() override { co_return QStringLiteral("http://127.0.0.1:9"); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

// One fixed address, for tests whose panel answers. The string is copied in, so the caller's may
// go away, and there is no fallback: a failing request cannot wander off to another server.
class FakePanelBase final : public panel::ApiBaseSource {
 public:
  explicit FakePanelBase(std::string base) : base_(QString::fromStdString(base)) {}
  QCoro::Task<QString> currentApiBase() override { co_return QString(base_); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }

 private:
  QString base_;
};

// Collects texts depth first, in child order. A hidden item cuts off its whole subtree, but a text
// scrolled out of the window still counts, since only visibility is asked. Callers use contains()
// on the list, which compares whole entries: "Laptop" would not match an item that reads "Laptop ·
// Nerovik".
QStringList shownTexts(QQuickItem* item) {
  QStringList all;
  if (!item->isVisible()) return all;
  // Asked by class name, which needs no private Qt header; inherits() also accepts QML types
  // derived from Text.
  if (item->inherits("QQuickText")) all << item->property("text").toString();
  for (QQuickItem* child : item->childItems())
    all << shownTexts(child);
  return all;
}

// Returns the first match depth first, hidden items included, so a caller that means "shown" must
// ask isVisible() as well. A null answer means that no such item is in the tree, which the tests
// use to wait until a panel is really gone. The item passed in must not be null.
QQuickItem* findNamed(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findNamed(child, name)) return found;
  return nullptr;
}

// True only for a page that is visible along with its parents: one that was built but lies behind
// another tab is skipped with its subtree.
bool showsPageOfType(QQuickItem* item, const char* type) {
  if (!item->isVisible()) return false;
  // A type written in QML gets a generated suffix on its class name, such as MePage_QMLTYPE_12, so
  // only the start can be compared. A longer type name with the same start would match too.
  if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String(type)))
    return true;
  for (QQuickItem* child : item->childItems())
    if (showsPageOfType(child, type)) return true;
  return false;
}

TEST(RunningScreensUiTest, SupportOverlayOnSignInAndShellAndTheAccountTabs) {
  ASSERT_TRUE(ui::testGuiApp()) << "Xvfb is missing (package xvfb)";
  testing::ChatHome home;
  testing::FakeChat chat;
  ASSERT_TRUE(chat.Ready());
  UnreachablePanel base;
  panel::PanelClient client{base, home.credentials, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier session{client, home.credentials, home.preferences};
  session.restore();  // a guest
  platform::urlopener::FakeUrlOpener opener;
  const shell::SupportChannels channels{chat.BaseUrl(), testing::kWebsiteToken, {}};

  ui::UiApp ui(nullptr);
  // The font goes in before the QML is loaded, so that text naming no family of its own is laid
  // out in the theme's fonts from the start. It is set on the application and thus outlives this
  // test; each test sets it again.
  QFont font;
  font.setFamilies(ui.theme()->fontFamilies());
  QGuiApplication::setFont(font);
  QQmlEngine engine;
  ui::registerUiModule(engine);
  account::AccountScreens account({client, session, home.preferences, home.blobs, "1.2.3"}, ui);
  // The lambda reads channels by reference and the launcher holds the address of opener, so both
  // must be declared above this object and outlive it.
  SupportScreens support({home.credentials, home.preferences, home.blobs, session,
                          [&] { return channels; }, "1.2.3", "Nerovik/1.2.3",
                          shell::BrowserLaunch{nullptr, &opener}});
  account.exposeTo(engine);
  support.exposeTo(engine);
  QObject::connect(ui.session(), &ui::UiSession::contactSupport, &support,
                   &SupportScreens::contactSupport);

  // Declared after all that the QML refers to, hence destroyed first: the item tree goes down
  // while the engine, the screens and the ui object still exist. Keep that order when adding
  // objects.
  QQuickView view(&engine, nullptr);
  view.setFlags(Qt::Window | Qt::FramelessWindowHint);
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setSource(QUrl(ui::kMainQml));
  // value(0) gives an empty error where the list is empty; indexing an empty list while building
  // the message would be out of range.
  ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
  view.resize(1280, 800);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 10000));

  for (const int status : {1, 2}) {  // the sign-in page, then the shell
    SCOPED_TRACE(status);
    ui.session()->setAuthStatus(status);
    QTest::qWait(300);
    // Looked up anew for each status, because a pointer found on the sign-in page need not survive
    // the change to the shell.
    QQuickItem* launcher = findNamed(view.rootObject(), QStringLiteral("supportLauncher"));
    ASSERT_TRUE(launcher);
    EXPECT_TRUE(launcher->isVisible());
    // Scene coordinates are the view's own, so the item's centre can be clicked directly: a 40 by
    // 40 launcher at (1200, 720) is clicked at (1220, 740).
    QTest::mouseClick(
        &view, Qt::LeftButton, {},
        launcher->mapToScene(QPointF(launcher->width() / 2, launcher->height() / 2)).toPoint());
    QTest::qWait(200);
    EXPECT_TRUE(support.open());
    QQuickItem* panel = findNamed(view.rootObject(), QStringLiteral("supportPanel"));
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    // Closed, the same panel stays built (the typed text survives), unpainted.
    const QPointer<QQuickItem> kept = panel;
    support.setOpen(false);
    QTest::qWait(100);
    // The QPointer turns null if the item is destroyed, which tells a panel that was merely hidden
    // from one that was torn down.
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->isVisible());
    // findNamed also finds hidden items, so the closed panel must still turn up here; being the
    // same pointer, it was not replaced by a fresh one that would have lost the typed text.
    EXPECT_EQ(findNamed(view.rootObject(), QStringLiteral("supportPanel")), kept.data());
    support.setOpen(true);
    QTest::qWait(100);
    EXPECT_TRUE(kept && kept->isVisible());
    support.setOpen(false);
  }

  for (const auto& [tab, page] : {std::pair{4, "NoticesPage"}, std::pair{5, "MePage"}}) {
    ui.tabs()->switchTab(tab);
    QTest::qWait(300);
    EXPECT_TRUE(showsPageOfType(view.rootObject(), page)) << page;
  }
  ui.session()->setAuthStatus(0);
  QTest::qWait(100);
  // The controller may be null, hence the test. It is disposed before the loop settles, so that
  // whatever this leaves queued runs while the chat server and the home are still there.
  if (support.controller()) support.controller()->dispose();
  runtime::settleEventLoop();
}

// The Me page's "Change password" opens its form over the shell: Save alone in the narrow
// layout, Cancel and Save in the wide one; Cancel closes it.
TEST(RunningScreensUiTest, ChangePasswordFormInBothLayoutsAndThemes) {
  ASSERT_TRUE(ui::testGuiApp()) << "Xvfb is missing (package xvfb)";
  testing::ChatHome home;
  UnreachablePanel base;
  panel::PanelClient client{base, home.credentials, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier session{client, home.credentials, home.preferences};
  ui::UiApp ui(nullptr);
  QFont font;
  font.setFamilies(ui.theme()->fontFamilies());
  QGuiApplication::setFont(font);
  ui.texts()->setLanguage("en");
  QQmlEngine engine;
  ui::registerUiModule(engine);
  account::AccountScreens account({client, session, home.preferences, home.blobs, "1.2.3"}, ui);
  account.exposeTo(engine);
  QQuickView view(&engine, nullptr);
  view.setFlags(Qt::Window | Qt::FramelessWindowHint);
  // The root item takes the size of the view, so the resize in the loop below is what moves the
  // QML between its wide and its narrow layout.
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setSource(QUrl(ui::kMainQml));
  ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 10000));
  // Only the ui object's status picks the shell here. The session itself never signs in, which
  // this test can afford because it sends nothing to the panel.
  ui.session()->setAuthStatus(2);
  ui.tabs()->switchTab(5);

  const struct {
    int width;
    const char* theme;
    const char* save;  // the Save shown in this layout
  } looks[] = {{1280, "light", "passwordSaveWide"}, {690, "dark", "passwordSave"}};
  for (const auto& look : looks) {
    SCOPED_TRACE(look.width);
    ui.theme()->setMode(look.theme);
    view.resize(look.width, 800);
    QTest::qWait(200);
    // Goes straight to the object behind the page, so the row need not be scrolled into reach. The
    // real click on a row is covered by the row panels test.
    account.me().tapRow("password");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return findNamed(view.rootObject(), QStringLiteral("changePasswordPanel")); }, 2000));
    QQuickItem* save = findNamed(view.rootObject(), QString::fromLatin1(look.save));
    ASSERT_TRUE(save);
    EXPECT_TRUE(save->isVisible());
    QTest::qWait(150);
    // One picture per look, the first being change-password-1280-light.png. The directory macro is
    // a string literal joined at compile time. save() returns false for an empty grab or a path it
    // cannot write, so either fails the test.
    EXPECT_TRUE(
        view.grabWindow().save(QStringLiteral(NEROVIK_SCREENSHOT_DIR "/change-password-%1-%2.png")
                                   .arg(look.width)
                                   .arg(look.theme)));
    account.password().close();
    // The form has to be gone before the next look, or the wait at the top of the loop would be
    // met at once by the old form in the old layout.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !findNamed(view.rootObject(), QStringLiteral("changePasswordPanel")); },
        2000));
  }
  ui.session()->setAuthStatus(0);
  runtime::settleEventLoop();
}

// The Me page's rows open their panels over the shell, wide and narrow, light and dark: devices,
// e-mail reminders and invite with the fake panel's answers, and the next-period question.
TEST(RunningScreensUiTest, MeRowPanelsInBothLayoutsAndThemes) {
  ASSERT_TRUE(ui::testGuiApp()) << "Xvfb is missing (package xvfb)";
  testing::ChatHome home;
  nerovik::testing::FakePanel fakePanel{FAKE_PANEL_SCRIPT};
  // The quota is used up to the byte: u 0 plus d 1073741824 equals transfer_enable. Together with
  // allow_new_period 1 this is the account on whose page the newPeriod row is looked for below.
  fakePanel.AddAccount(R"({"email": "ada@example.com", "password": "pw",
      "info": {"email": "ada@example.com", "balance": 1250, "remind_expire": 1},
      "subscribe": {"plan_id": 1, "plan": {"name": "Pro"}, "transfer_enable": 1073741824,
                    "u": 0, "d": 1073741824, "allow_new_period": 1, "alive_ip": 2,
                    "device_limit": 3}})");
  // The first entry's device and client make up the "Laptop · Nerovik" that the devices row waits
  // for, so a change here must be made there too. The second entry covers the other shape: a
  // location and a last-seen time in place of a client and an online flag.
  fakePanel.Script("/api/v1/user/devices", R"([{"body": {"data": {"online_count": 2, "limit": 3,
      "devices": [{"ip": "203.0.113.7", "device": "Laptop", "client": "Nerovik", "online": 1},
                  {"ip": "198.51.100.4", "device": "Phone", "location": "Berlin",
                   "last_seen_at": 1700000000}]}}}])");
  // The code is what the invite row waits for in the window; keep the two equal.
  fakePanel.Script("/api/v1/user/invite/fetch",
                   R"([{"body": {"data": {"codes": [{"code": "NV7Q2K"}],
                                           "stat": [3, 1250, 0, 20, 800]}}}])");
  fakePanel.Script("/api/v1/user/comm/config", R"([{"body": {"data": {}}}])");
  fakePanel.Script("/api/v1/user/invite-domain/fetch", R"([{"body": {"data": {}}}])");
  FakePanelBase base(fakePanel.BaseUrl());
  panel::PanelClient client{base, home.credentials, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier session{client, home.credentials, home.preferences};
  // Passed to the account screens by address, so it has to stand above them and outlive them.
  signin::AccountRefresh refresh(session, nullptr, {});
  ui::UiApp ui(nullptr);
  QFont font;
  font.setFamilies(ui.theme()->fontFamilies());
  QGuiApplication::setFont(font);
  // The reminder and next-period texts awaited below are English, so the language is fixed before
  // the window loads.
  ui.texts()->setLanguage("en");
  QQmlEngine engine;
  ui::registerUiModule(engine);
  account::AccountScreens account(
      {client, session, home.preferences, home.blobs, "1.2.3", nullptr, nullptr,
       [] { return QStringLiteral("https://panel.example"); }, &refresh},
      ui);
  account.exposeTo(engine);
  // A true sign-in at the fake panel, done before the window exists, because the row panels show
  // this account's answers. Setting the auth status later only chooses the page.
  ASSERT_TRUE(panel::testing::finish(session.signIn("ada@example.com", "pw"))->value);
  QQuickView view(&engine, nullptr);
  view.setFlags(Qt::Window | Qt::FramelessWindowHint);
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setSource(QUrl(ui::kMainQml));
  ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 10000));
  ui.session()->setAuthStatus(2);
  ui.tabs()->switchTab(5);

  // Scrolls the page so that the row is in reach, then clicks it.
  const auto tapRow = [&](const QString& key) {
    QQuickItem* page = findNamed(view.rootObject(), QStringLiteral("mePage"));
    // A failed ASSERT inside a lambda leaves the lambda alone, not the test. The caller notices
    // through its own wait for the panel's text.
    ASSERT_TRUE(page);
    // A std::function, because the search calls itself and a plain lambda has no name for itself.
    // It captures itself by reference and so must not be kept beyond this call.
    std::function<QQuickItem*(QQuickItem*)> rowOf = [&](QQuickItem* item) -> QQuickItem* {
      // The rows share one object name; the key in their model data tells them apart.
      if (item->isVisible() && item->objectName() == u"meRow" &&
          item->property("modelData").toMap()["key"] == key)
        return item;
      for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = rowOf(child)) return found;
      return nullptr;
    };
    QQuickItem* row = rowOf(page);
    ASSERT_TRUE(row) << key.toStdString();
    // The mapped y is relative to the page as scrolled now, so adding contentY gives the row's
    // place in the whole content. With contentY 300 and the row seen at 450, top is 750; scrolling
    // to 650 puts the row 100 below the page's upper edge.
    const double top =
        row->mapToItem(page, QPointF(0, 0)).y() + page->property("contentY").toDouble();
    // The furthest the page can scroll, and 0 where the content is shorter than the page: a
    // negative bound would put clamp's upper limit below its lower one, which is undefined. With
    // content 1000 and page height 800 the limit is 200, so a row at 750 then sits at 550.
    const double most = std::max(0.0, page->property("contentHeight").toDouble() - page->height());
    page->setProperty("contentY", std::clamp(top - 100, 0.0, most));
    QTest::qWait(50);
    // Mapped to the scene only now, after scrolling and a pass of the event loop; coordinates
    // taken earlier would point to where the row used to be.
    QTest::mouseClick(&view, Qt::LeftButton, {},
                      row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
  };

  // mustShow has to be the complete text of one item, since the list from shownTexts is searched
  // for equal entries. It is decoded as UTF-8 because of the middle dot.
  const struct {
    const char* key;
    const char* mustShow;  // in the open panel
  } rows[] = {
      {"devices", "Laptop · Nerovik"},
      {"reminders", "Expiry reminder"},
      {"invite", "NV7Q2K"},
      {"newPeriod", "Start next period now"},
  };
  const struct {
    int width;
    const char* theme;
  } looks[] = {{1280, "light"}, {1280, "dark"}, {690, "light"}, {690, "dark"}};
  account::MeRowPanels& panels = account.rowPanels();
  // Four looks times four rows give sixteen openings, each with its own picture, such as
  // me-devices-1280-light.png. Every row must be closed again before the next is tapped, or the
  // open panel would lie over the page.
  for (const auto& look : looks) {
    ui.theme()->setMode(look.theme);
    view.resize(look.width, 800);
    QTest::qWait(200);
    for (const auto& r : rows) {
      SCOPED_TRACE(QString("%1 %2 %3").arg(r.key).arg(look.width).arg(look.theme).toStdString());
      tapRow(QString::fromLatin1(r.key));
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return shownTexts(view.rootObject()).contains(QString::fromUtf8(r.mustShow)); },
          5000))
          << shownTexts(view.rootObject()).join(" | ").toStdString();
      QTest::qWait(150);
      EXPECT_TRUE(view.grabWindow().save(QStringLiteral(NEROVIK_SCREENSHOT_DIR "/me-%1-%2-%3.png")
                                             .arg(QString::fromLatin1(r.key))
                                             .arg(look.width)
                                             .arg(look.theme)));
      // The close button of the wide reminders panel, else the way out each offers.
      if (QQuickItem* close = findNamed(view.rootObject(), QStringLiteral("meRowPanelClose"));
          close && close->isVisible()) {
        QTest::mouseClick(
            &view, Qt::LeftButton, {},
            close->mapToScene(QPointF(close->width() / 2, close->height() / 2)).toPoint());
      } else {
        // Both ways out are used without asking which applies: close() for a panel, answer(false)
        // to decline the question that the next-period row asks. Answering true instead would
        // break the check after the loops that no newPeriod request was sent.
        panels.close();
        panels.answer(false);
      }
      EXPECT_TRUE(QTest::qWaitFor(
          [&] {
            // A panel and a question are separate things, so both must be gone: a missing panel
            // item alone would not show that the question was answered.
            return !findNamed(view.rootObject(), QStringLiteral("meRowPanel")) &&
                   panels.question().isEmpty();
          },
          2000));
    }
  }
  // Nothing was confirmed: the period was never started.
  EXPECT_EQ(fakePanel.Requests().find("newPeriod"), std::string::npos);
  ui.session()->setAuthStatus(0);
  runtime::settleEventLoop();
}

// The Me page's segments switch the whole window at once: the shell's tab names follow the
// language chosen, its colours the theme chosen; wide and narrow.
TEST(RunningScreensUiTest, AppearanceAndLanguageSegmentsSwitchTheWindowLive) {
  ASSERT_TRUE(ui::testGuiApp()) << "Xvfb is missing (package xvfb)";
  testing::ChatHome home;
  UnreachablePanel base;
  panel::PanelClient client{base, home.credentials, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier session{client, home.credentials, home.preferences};
  panel::PanelLists lists{client, session};
  state::AppGlobalState global;
  global.init(12);
  // The start is light and English, while the first look asks for dark and Chinese, so that both
  // of its clicks have something to change.
  records::Config stored;
  stored.appSetting.locale = "en";
  stored.themeProps.themeMode = records::ThemeMode::light;
  global.setConfig(std::make_shared<const records::Config>(stored));
  state::AppProviders providers(global);
  control::SessionPanelOperations operations(session, lists);
  state::AppActions actions(providers, operations, home.preferences);
  ui::UiApp ui(nullptr);
  QFont font;
  font.setFamilies(ui.theme()->fontFamilies());
  QGuiApplication::setFont(font);
  // Not named again below, yet it must live as long as the window: the test changes settings in
  // the providers and expects them in the theme and texts of ui, the two sides this object is
  // built over.
  account::SettingsFollower follower({providers, ui});
  QQmlEngine engine;
  ui::registerUiModule(engine);
  // Filled by position: the null and empty entries only hold places so that the providers and the
  // actions land in the last two. A source added in the middle shifts everything after it.
  account::AccountScreens account({client,
                                   session,
                                   home.preferences,
                                   home.blobs,
                                   "1.2.3",
                                   nullptr,
                                   nullptr,
                                   {},
                                   nullptr,
                                   {},
                                   {},
                                   &providers,
                                   &actions},
                                  ui);
  account.exposeTo(engine);
  QQuickView view(&engine, nullptr);
  view.setFlags(Qt::Window | Qt::FramelessWindowHint);
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setSource(QUrl(ui::kMainQml));
  ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 10000));
  ui.session()->setAuthStatus(2);
  ui.tabs()->switchTab(5);

  // Clicks the segment `index` of `count` on the row `key`, scrolled into reach.
  const auto chooseSegment = [&](const QString& key, int index, int count) {
    QQuickItem* page = findNamed(view.rootObject(), QStringLiteral("mePage"));
    ASSERT_TRUE(page);
    // Scrolls to the very end, not to the row as the other test does, with 0 as the floor for a
    // page that fits without scrolling.
    page->setProperty("contentY",
                      std::max(0.0, page->property("contentHeight").toDouble() - page->height()));
    QTest::qWait(100);
    std::function<QQuickItem*(QQuickItem*)> rowOf = [&](QQuickItem* item) -> QQuickItem* {
      if (item->isVisible() && item->objectName() == u"meRow" &&
          item->property("modelData").toMap()["key"] == key)
        return item;
      for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = rowOf(child)) return found;
      return nullptr;
    };
    QQuickItem* row = rowOf(page);
    ASSERT_TRUE(row) << key.toStdString();
    // Searched from the row and not from the window, because the appearance and the language row
    // each hold a control of this name.
    QQuickItem* segments = findNamed(row, QStringLiteral("meRowSegmented"));
    ASSERT_TRUE(segments);
    // The middle of segment index out of count segments of equal width. With width 300, index 2
    // and count 3 this is 300 * 5 / 6 = 250, the centre of the last third. A count that differs
    // from the real number of segments would hit the wrong one.
    const QPointF at(segments->width() * (2 * index + 1) / (2 * count), segments->height() / 2);
    QTest::mouseClick(&view, Qt::LeftButton, {}, segments->mapToScene(at).toPoint());
    QTest::qWait(150);
  };

  // Each look differs from the one before in its theme, and all but the third also in the
  // language, so a switch that stopped working cannot pass on a value left over. The last look
  // leaves the window Chinese, which homeLabel relies on.
  const struct {
    int width;
    int theme;        // segment: 0 auto, 1 light, 2 dark
    int language;     // segment: 0 中文, 1 English
    const char* tab;  // the Home tab's name in the window
    bool dark;
  } looks[] = {
      {1280, 2, 0, "首页", true},
      {1280, 1, 1, "Home", false},
      {690, 2, 1, "Home", true},
      {690, 1, 0, "首页", false},
  };
  for (const auto& look : looks) {
    SCOPED_TRACE(look.width);
    view.resize(look.width, 800);
    QTest::qWait(200);
    chooseSegment(QStringLiteral("appearance"), look.theme, 3);
    chooseSegment(QStringLiteral("language"), look.language, 2);
    // The choice is checked at each end: the theme object that colours the window, the settings
    // held by the providers, and last the tab name really shown.
    EXPECT_EQ(ui.theme()->dark(), look.dark);
    EXPECT_EQ(providers.themeSetting.value().themeMode,
              look.dark ? records::ThemeMode::dark : records::ThemeMode::light);
    EXPECT_EQ(providers.appSetting.value().locale, look.language == 1 ? "en" : "zh");
    EXPECT_TRUE(shownTexts(view.rootObject()).contains(QString::fromUtf8(look.tab)))
        << shownTexts(view.rootObject()).join(" | ").toStdString();
    EXPECT_TRUE(view.grabWindow().save(
        QStringLiteral(NEROVIK_SCREENSHOT_DIR "/me-settings-live-%1-%2-%3.png")
            .arg(look.width)
            .arg(look.dark ? "dark" : "light")
            .arg(look.language == 1 ? "en" : "zh")));
  }

  // The stored text scale reaches the screens at once, clamped; a value of another type than
  // the flag's or the factor's counts as unset. The Home tab's label shows it.
  const auto homeLabel = [&] {
    std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* item) -> QQuickItem* {
      if (!item->isVisible()) return nullptr;
      // Searches for the Chinese name because the last look above left that language on;
      // reordering the looks would make this return null.
      if (item->inherits("QQuickText") && item->property("text").toString() == u"首页") return item;
      for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = find(child)) return found;
      return nullptr;
    };
    return find(view.rootObject());
  };
  // Takes raw JSON values and not a bool and a double, so that the cases below can store values of
  // the wrong type.
  const auto setTextScale = [&](records::Json enable, records::Json scale) {
    providers.themeSetting.update([&](records::ThemeProps props) {
      props.textScale.enable = enable;
      props.textScale.scale = scale;
      return props;
    });
  };
  setTextScale(false, 1.0);
  QQuickItem* label = homeLabel();
  ASSERT_TRUE(label);
  // With the own scale switched off the label follows the platform's factor, limited to the same
  // 0.8 to 1.4. Dividing by it gives the size at factor 1: at a platform factor of 1.25, a label
  // of 15 points has 12 unscaled, so 16.8 is expected at 1.4.
  const double system = std::clamp(ui::platformTextScale(), 0.8, 1.4);
  const double unscaled = label->property("font").value<QFont>().pointSizeF() / system;
  // The cases in turn: 2.0 is cut to 1.4, 1.1 passes, 0.5 is raised to 0.8, and a flag that is
  // false gives the platform's factor whatever scale is stored. The flag "on" is no boolean and
  // counts as off, hence the platform's factor again, whereas a scale of "big" under a true flag
  // falls back to 1.0.
  const struct {
    records::Json enable;
    records::Json scale;
    double expected;
  } scales[] = {
      {true, 2.0, 1.4}, {true, 1.1, 1.1},    {true, 0.5, 0.8},   {false, 2.0, system},
      {true, 1.0, 1.0}, {"on", 2.0, system}, {true, "big", 1.0},
  };
  for (const auto& c : scales) {
    SCOPED_TRACE(c.enable.dump() + " " + c.scale.dump());
    setTextScale(c.enable, c.scale);
    // Read without a pass of the event loop in between, so the update must reach the theme
    // synchronously. Only the label is given time to follow.
    EXPECT_DOUBLE_EQ(ui.theme()->textScale(), c.expected);
    QTest::qWait(50);
    // Found again after each change, as the item of the last pass may have been replaced.
    label = homeLabel();
    ASSERT_TRUE(label);
    EXPECT_NEAR(label->property("font").value<QFont>().pointSizeF(), unscaled * c.expected, 0.01);
    // Exact comparison holds here because the values are the very literals of the table; only the
    // two limits are worth a picture.
    if (c.expected == 1.4 || c.expected == 0.8) {
      EXPECT_TRUE(view.grabWindow().save(
          QStringLiteral(NEROVIK_SCREENSHOT_DIR "/me-text-scale-%1.png").arg(c.expected)));
    }
  }
  setTextScale(false, 1.0);

  ui.texts()->setLanguage("en");
  ui.session()->setAuthStatus(0);
  runtime::settleEventLoop();
}

// The bootstrap configuration's server for the update tests: each answer announces a version
// (signed with the key the build settings carry while this lives), or fails.
struct UpdateConfigServer {
  // Hands out the address of the member build, so the object has to stay where it was made, and it
  // must be constructed before a service that reads the settings. The URL ends in the path that
  // answer() scripts.
  UpdateConfigServer() {
    build.configPublicKey = signer.publicKey();
    build.remoteConfigUrls = {QString::fromStdString(address + "/app.json")};
    panel::overrideBuildSettings(&build);
  }
  // Takes the override back before build is destroyed, so no later test reads settings through a
  // dangling pointer.
  ~UpdateConfigServer() { panel::overrideBuildSettings(nullptr); }

  // One answer per entry: a configuration announcing that version, or a failure for none.
  void answer(std::initializer_list<const char*> latest, bool forced = false) {
    nlohmann::json answers = nlohmann::json::array();
    for (const char* version : latest) {
      // A null entry stands for a failing server: status 500 with an empty object as its body.
      if (version == nullptr) {
        answers.push_back({{"status", 500}, {"body", nlohmann::json::object()}});
        continue;
      }
      // The digest has the right form, 64 hexadecimal digits, but belongs to no file. The
      // changelog's lines are expected in the dialog without their leading dash, as "Faster
      // start".
      const nlohmann::json bootstrap = {
          {"api_base", {address}},
          {"version",
           {{"latest", version},
            {"force", forced},
            {"download_url", address + "/setup.exe"},
            {"sha256", std::string(64, 'a')},
            {"changelog", "- Faster start\n- Fewer disconnects on sleep"}}}};
      // The whole configuration is signed and the result sent as text, so a change to any field
      // has to happen above this line.
      answers.push_back({{"body", signer.signConfig(bootstrap).dump()}});
    }
    host.Script("/app.json", answers.dump());
  }

  // The order matters: members are initialised from top to bottom and address asks host for its
  // URL, so host must come first.
  nerovik::testing::FakePanel host{FAKE_PANEL_SCRIPT};
  const std::string address = host.BaseUrl();
  panel::testing::ConfigSigner signer;
  panel::BuildSettings build;
};

// The real app's QML in a window, with the account screens (the update check, its dialog and
// the title bar's badge) over `remoteConfig`; English, version 1.2.3.
struct UpdateWindow {
  // Members are built in the order they are declared, not as listed here: client and session come
  // before account, so sourcesFor may refer to them although the object is still under
  // construction, and ui is ready as well. The home and the service are held by reference and must
  // outlive the window.
  UpdateWindow(testing::ChatHome& home, const std::string& address,
               panel::RemoteConfigService& remoteConfig)
      : base(address),
        client{base, home.credentials, [] { return QStringLiteral("agent"); }},
        session{client, home.credentials, home.preferences},
        account(sourcesFor(home, remoteConfig), ui) {
    QFont font;
    font.setFamilies(ui.theme()->fontFamilies());
    QGuiApplication::setFont(font);
    ui.texts()->setLanguage("en");
    ui::registerUiModule(engine);
    account.exposeTo(engine);
    view.setFlags(Qt::Window | Qt::FramelessWindowHint);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
  }

  // Kept out of the constructor because a fatal assertion returns from its function and needs one
  // that returns void. Callers wrap the call in ASSERT_NO_FATAL_FAILURE, since otherwise the test
  // would go on with a window that never loaded.
  void open() {
    view.setSource(QUrl(ui::kMainQml));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    view.resize(1280, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 10000));
  }

  account::AccountScreens::Sources sourcesFor(testing::ChatHome& home,
                                              panel::RemoteConfigService& remoteConfig) {
    account::AccountScreens::Sources sources{client, session, home.preferences, home.blobs,
                                             "1.2.3"};
    // Set by name, which leaves the sources between at their defaults without counting places.
    sources.remoteConfig = &remoteConfig;
    return sources;
  }

  FakePanelBase base;
  panel::PanelClient client;
  panel::PanelNotifier session;
  ui::UiApp ui{nullptr};
  QQmlEngine engine;
  account::AccountScreens account;
  QQuickView view{&engine, nullptr};
};

// The update offer in the window: the title bar's badge shows only for a newer version, a click
// on it opens the update dialog (both languages, light and dark), "Later" closes it; a failed
// check and the newest version only toast.
TEST(RunningScreensUiTest, UpdateBadgeAndDialogInBothThemesAndLanguages) {
  ASSERT_TRUE(ui::testGuiApp()) << "Xvfb is missing (package xvfb)";
  testing::ChatHome home;
  UpdateConfigServer server;
  ASSERT_TRUE(server.host.Ready());
  const auto announce = [&](const char* latest, bool forced = false) {
    server.answer({latest}, forced);
  };
  // Scripted before the service exists, so that a fetch made while the window loads finds a
  // failure and no offer. The first case of the loop below relies on this answer as well.
  server.answer({nullptr});
  panel::RemoteConfigService remoteConfig(home.preferences);
  UpdateWindow window(home, server.address, remoteConfig);
  ASSERT_NO_FATAL_FAILURE(window.open());
  ui::UiApp& ui = window.ui;
  account::AccountScreens& account = window.account;
  QQuickView& view = window.view;
  ui.session()->setAuthStatus(2);
  QTest::qWait(200);

  const auto badge = [&] {
    QQuickItem* found = findNamed(view.rootObject(), QStringLiteral("newVersionBadge"));
    // A badge that is built but hidden counts as absent, so callers need only test for null.
    return found && found->isVisible() ? found : nullptr;
  };
  // Presence in the tree is enough here, so waiting for null means waiting until the dialog has
  // been removed, not just hidden.
  const auto dialogShown = [&] {
    return findNamed(view.rootObject(), QStringLiteral("updateDialog"));
  };
  const auto shows = [&](const QString& text) {
    return shownTexts(view.rootObject()).contains(text);
  };

  // No newer version: the check only toasts.
  const struct {
    const char* latest;  // none: the server fails
    const char* toast;
  } noOffers[] = {
      {nullptr, "Update check failed, please check your network"},
      {"1.2.3", "Already up to date, v1.2.3"},
  };
  for (const auto& c : noOffers) {
    SCOPED_TRACE(c.toast);
    if (c.latest) announce(c.latest);
    // Clears the toast of the case before, so that the wait below can only be met by this check's
    // own.
    ui.toasts()->hide();
    emit ui.session()->checkForUpdate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(QString::fromUtf8(c.toast)); }, 10000))
        << shownTexts(view.rootObject()).join(" | ").toStdString();
    // Asked only after the toast, which marks the end of the check; sooner, a missing badge would
    // prove nothing.
    EXPECT_FALSE(badge());
    EXPECT_FALSE(dialogShown());
  }
  ui.toasts()->hide();

  // A newer version: the badge, whose click opens the dialog.
  announce("1.3.0");
  emit ui.session()->checkForUpdate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogShown() != nullptr; }, 10000));
  ASSERT_TRUE(badge());
  EXPECT_TRUE(shows(QStringLiteral("New 1.3.0")));
  // The check has opened the dialog by itself, so it is closed first; only then can the click on
  // the badge be shown to open it.
  account.updateDialog()->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogShown() == nullptr; }, 2000));
  QQuickItem* newVersion = badge();
  ASSERT_TRUE(newVersion);
  QTest::mouseClick(&view, Qt::LeftButton, {},
                    newVersion->mapToScene(QPointF(newVersion->width() / 2, 11)).toPoint());
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogShown() != nullptr; }, 10000));

  const struct {
    const char* language;
    const char* theme;
    QStringList texts;
  } looks[] = {
      {"en",
       "light",
       {"New version available 1.3.0", "Current 1.2.3", "Faster start",
        "Fewer disconnects on sleep", "Later", "Update now"}},
      {"zh", "dark", {"发现新版本 1.3.0", "当前 1.2.3", "Faster start", "稍后", "立即更新"}},
  };
  for (const auto& look : looks) {
    SCOPED_TRACE(look.language);
    // Language and theme change under the open dialog, which must redraw its texts in place. The
    // changelog comes from the server and therefore reads the same in both languages.
    ui.texts()->setLanguage(look.language);
    ui.theme()->setMode(look.theme);
    QTest::qWait(300);
    for (const QString& text : look.texts)
      EXPECT_TRUE(shows(text)) << text.toStdString() << " in "
                               << shownTexts(view.rootObject()).join(" | ").toStdString();
    EXPECT_TRUE(view.grabWindow().save(
        QStringLiteral(NEROVIK_SCREENSHOT_DIR "/update-dialog-%1-%2.png")
            .arg(QString::fromLatin1(look.language), QString::fromLatin1(look.theme))));
  }

  // "Later" closes it; the badge stays.
  QQuickItem* later = findNamed(view.rootObject(), QStringLiteral("updateLater"));
  ASSERT_TRUE(later);
  QTest::mouseClick(&view, Qt::LeftButton, {},
                    later->mapToScene(QPointF(later->width() / 2, later->height() / 2)).toPoint());
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialogShown() == nullptr; }, 2000));
  EXPECT_TRUE(badge());

  // A forced update, narrow: no "Later", the notice and "Quit app"; "Update now" whose download
  // fails offers a retry and the browser.
  ui.texts()->setLanguage("en");
  // The theme is still the dark one of the last look, which is why the picture at the end carries
  // "dark" in its name.
  view.resize(690, 800);
  announce("1.4.0", true);
  emit ui.session()->checkForUpdate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogShown() != nullptr; }, 10000));
  QTest::qWait(200);
  for (const char* text :
       {"Important: this version is no longer supported, please update to continue", "Quit app"})
    EXPECT_TRUE(shows(QString::fromUtf8(text))) << text;
  // Would pass for nothing if the window were still Chinese, so it depends on the switch to
  // English above.
  EXPECT_FALSE(shows(QStringLiteral("Later")));
  QQuickItem* updateNow = findNamed(view.rootObject(), QStringLiteral("updatePrimary"));
  ASSERT_TRUE(updateNow);
  QTest::mouseClick(
      &view, Qt::LeftButton, {},
      updateNow->mapToScene(QPointF(updateNow->width() / 2, updateNow->height() / 2)).toPoint());
  // The announced setup.exe lies on the fake host, where this test scripts no answer for it, so
  // the download ends in the failed state.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return shows(QStringLiteral(
            "Download failed; check the network and retry, or download in the browser"));
      },
      10000))
      << shownTexts(view.rootObject()).join(" | ").toStdString();
  EXPECT_TRUE(shows(QStringLiteral("Retry")));
  EXPECT_TRUE(shows(QStringLiteral("Open in browser")));
  QTest::qWait(150);
  EXPECT_TRUE(view.grabWindow().save(
      QStringLiteral(NEROVIK_SCREENSHOT_DIR "/update-dialog-forced-failed-690-dark.png")));
  ui.session()->setAuthStatus(0);
  runtime::settleEventLoop();
}

// A newer version the app knows from its cache only (the next fetch fails), met by the start-up's
// silent check while nobody is signed in: the title bar's badge and the update dialog are drawn
// over the sign-in page, with their texts, and the dialog closes again. A configuration adopted
// from the cache is never announced as a new one, and the dialog once lived in the main screen
// alone: the check used up the run's one offer on a dialog nothing drew.
TEST(RunningScreensUiTest, CachedNewerVersionShowsBadgeAndDialogOverTheSignInPage) {
  ASSERT_TRUE(ui::testGuiApp()) << "Xvfb is missing (package xvfb)";
  testing::ChatHome home;
  UpdateConfigServer server;
  ASSERT_TRUE(server.host.Ready());
  // Two answers in order: the first fetch, by the earlier run, gets 1.3.0, and the next one fails.
  // The second service can thus know the version from the stored preferences alone.
  server.answer({"1.3.0", nullptr});
  {
    // Its own scope ends the first service before the second begins, as between two starts of the
    // app; just the home's preferences pass from one to the other.
    panel::RemoteConfigService earlierRun(home.preferences);
    ASSERT_TRUE(QCoro::waitFor(earlierRun.fetch(true)).has_value());  // cached for the next start
  }
  panel::RemoteConfigService remoteConfig(home.preferences);
  UpdateWindow window(home, server.address, remoteConfig);
  ASSERT_NO_FATAL_FAILURE(window.open());
  ui::UiApp& ui = window.ui;
  account::AccountScreens& account = window.account;
  QQuickView& view = window.view;
  ui.session()->setAuthStatus(1);  // signed out: the sign-in page

  // The start-up: the held configuration read (the cache), then the silent check.
  ASSERT_TRUE(QCoro::waitFor(remoteConfig.current()).has_value());
  account.checkForUpdateSilently();
  // Stricter than finding the item: one that is visible but has no width or height draws nothing,
  // and that would hide exactly the failure this test is for.
  const auto visibleNamed = [&](const char* name) {
    QQuickItem* found = findNamed(view.rootObject(), QString::fromLatin1(name));
    return found != nullptr && found->isVisible() && found->width() > 0 && found->height() > 0;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return visibleNamed("updateDialog"); }, 10000))
      << shownTexts(view.rootObject()).join(" | ").toStdString();
  // The dialog lies over the sign-in page and does not replace it, so both must be visible at the
  // same time.
  EXPECT_TRUE(visibleNamed("loginPage"));
  EXPECT_TRUE(visibleNamed("newVersionBadge"));
  const QStringList shown = shownTexts(view.rootObject());
  for (const char* text : {"New 1.3.0", "New version available 1.3.0", "Current 1.2.3",
                           "Faster start", "Later", "Update now"})
    EXPECT_TRUE(shown.contains(QString::fromUtf8(text)))
        << text << " in " << shown.join(" | ").toStdString();
  EXPECT_TRUE(view.grabWindow().save(
      QStringLiteral(NEROVIK_SCREENSHOT_DIR "/update-dialog-cached-sign-in.png")));

  account.updateDialog()->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !visibleNamed("updateDialog"); }, 2000));
  // Closing the dialog does not withdraw the offer: the badge stays as the way back to it.
  EXPECT_TRUE(visibleNamed("newVersionBadge"));
  ui.session()->setAuthStatus(0);
  runtime::settleEventLoop();
}

}  // namespace
}  // namespace nerovik::support
