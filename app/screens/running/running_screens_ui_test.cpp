// The app's window as the app builds it, under a real X server, with the account and support
// objects the app makes: the support button and panel over the sign-in page and over the shell,
// and the Me and notices tabs showing their pages.
#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_notifier.h"
#include "app/runtime/settle.h"
#include "app/screens/running/account_screens.h"
#include "app/screens/running/support_screens.h"
#include "app/screens/support/chat_test_support.h"
#include "app/ui/shell_tabs.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_session.h"
#include "app/ui/ui_test_display.h"
#include "platform/urlopener/fake_url_opener.h"

namespace nerovik::support {
namespace {

class UnreachablePanel final : public panel::ApiBaseSource {
 public:
  QCoro::Task<QString> currentApiBase() override { co_return QStringLiteral("http://127.0.0.1:9"); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

QQuickItem* findNamed(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findNamed(child, name)) return found;
  return nullptr;
}

bool showsPageOfType(QQuickItem* item, const char* type) {
  if (!item->isVisible()) return false;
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
  QFont font;
  font.setFamilies(ui.theme()->fontFamilies());
  QGuiApplication::setFont(font);
  QQmlEngine engine;
  ui::registerUiModule(engine);
  account::AccountScreens account({client, session, home.preferences, home.blobs, "1.2.3"}, ui);
  SupportScreens support({home.credentials, home.preferences, home.blobs, session,
                          [&] { return channels; }, "1.2.3", "Nerovik/1.2.3",
                          shell::BrowserLaunch{nullptr, &opener}});
  account.exposeTo(engine);
  support.exposeTo(engine);
  QObject::connect(ui.session(), &ui::UiSession::contactSupport, &support,
                   &SupportScreens::contactSupport);

  QQuickView view(&engine, nullptr);
  view.setFlags(Qt::Window | Qt::FramelessWindowHint);
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setSource(QUrl(ui::kMainQml));
  ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
  view.resize(1280, 800);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 10000));

  for (const int status : {1, 2}) {  // the sign-in page, then the shell
    SCOPED_TRACE(status);
    ui.session()->setAuthStatus(status);
    QTest::qWait(300);
    QQuickItem* launcher = findNamed(view.rootObject(), QStringLiteral("supportLauncher"));
    ASSERT_TRUE(launcher);
    EXPECT_TRUE(launcher->isVisible());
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
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->isVisible());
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
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setSource(QUrl(ui::kMainQml));
  ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 10000));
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
    account.me().tapRow("password");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return findNamed(view.rootObject(), QStringLiteral("changePasswordPanel")); }, 2000));
    QQuickItem* save = findNamed(view.rootObject(), QString::fromLatin1(look.save));
    ASSERT_TRUE(save);
    EXPECT_TRUE(save->isVisible());
    QTest::qWait(150);
    EXPECT_TRUE(
        view.grabWindow().save(QStringLiteral(NEROVIK_SCREENSHOT_DIR "/change-password-%1-%2.png")
                                   .arg(look.width)
                                   .arg(look.theme)));
    account.password().close();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !findNamed(view.rootObject(), QStringLiteral("changePasswordPanel")); },
        2000));
  }
  ui.session()->setAuthStatus(0);
  runtime::settleEventLoop();
}

}  // namespace
}  // namespace nerovik::support
