// The sign-in page under a real X server against the fake panel: typing into the forms and
// tapping their buttons signs in, registers (with the e-mail code and a human verification
// answered by curl, as the browser page would) and reaches the main screen; a later sign-out
// brings a fresh page. Screenshots of the three forms in both languages, themes and layouts.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "app/signin/login_page_state.h"
#include "app/storage/credential_store.h"
#include "app/storage/preferences_store.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_session_binder.h"
#include "app/ui/ui_test_display.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"

namespace nerovik::ui {
namespace {

using PanelJson = nlohmann::ordered_json;
using panel::testing::runUntil;
using runtime::Millis;

class FixedPanelBase final : public panel::ApiBaseSource {
 public:
  QString base;
  QCoro::Task<QString> currentApiBase() override { co_return QString(base); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

QQuickItem* findNamed(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findNamed(child, name)) return found;
  }
  return nullptr;
}

// The texts of the visible Text items below `item`.
QStringList visibleTexts(QQuickItem* item) {
  QStringList all;
  if (!item->isVisible()) return all;
  if (item->inherits("QQuickText")) all << item->property("text").toString();
  for (QQuickItem* child : item->childItems())
    all << visibleTexts(child);
  return all;
}

constexpr const char* kPassword = "pass-7Kq!word";

// True when a file under `dir` holds `text` in the clear.
bool someFileHolds(const QString& dir, const QByteArray& text) {
  QDirIterator files(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) return true;
  }
  return false;
}

class SignInPageUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testGuiApp()) << "Xvfb is missing (package xvfb)";
    QFont font;
    font.setFamilies(UiTheme().fontFamilies());
    QGuiApplication::setFont(font);
  }

  void SetUp() override {
    ASSERT_TRUE(panel_.Ready());
    bases_.base = QString::fromStdString(panel_.BaseUrl());
    // The panel's passport and user routes answer once it holds an account.
    panel_.AddAccount(PanelJson{{"email", "mia@example.com"},
                                {"password", kPassword},
                                {"info", {{"email", "mia@example.com"}, {"uuid", "u-1"}}},
                                {"subscribe", {{"plan_id", 1}, {"token", "sub-token"}}}}
                          .dump());
    ui_.texts()->setLanguage("zh");
    ui_.theme()->setMode("light");
    ui_.signIn()->attach({notifier_, client_, preferences_, nullptr});
    ui_.signIn()->verification()->setOpenUrl([this](const QString& url) {
      openedUrls_ << url;
      return true;
    });
    notifier_.onStateChanged(
        [this](const panel::PanelState& state) { binder_.showPanelState(state); });
    binder_.showPanelState(notifier_.state());
    binder_.startupDone();

    registerUiModule(engine_);
    view_.setFlags(Qt::Window | Qt::FramelessWindowHint);
    view_.setResizeMode(QQuickView::SizeRootObjectToView);
    view_.setSource(QUrl(kMainQml));
    ASSERT_EQ(view_.status(), QQuickView::Ready)
        << view_.errors().value(0).toString().toStdString();
    view_.resize(1280, 800);
    view_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_, 10000));
  }
  void TearDown() override {
    view_.hide();
    view_.setSource(QUrl());         // its animations would keep the event loop from settling
    clock_.advance(Millis(60'000));  // requests left waiting time out
    runtime::settleEventLoop();
    expectNoSecretShown();
  }

  // After every flow: no password, verification token or sign-in data the panel was sent is in
  // the app log, the debug output or any file of the app's data directory.
  void expectNoSecretShown() {
    if (!panel_.Ready()) return;
    QStringList secrets = {kPassword, "wrong-password", "another-pass-9", "token-from-the-page"};
    for (const PanelJson& request : PanelJson::parse(panel_.Requests())) {
      if (!request["headers"].contains("Authorization")) continue;
      const QString authData =
          QString::fromStdString(request["headers"]["Authorization"].get<std::string>());
      secrets << authData << authData.section(' ', 1);
    }
    const QString shown = log_.lines.join('\n') + debug_.lines.join('\n');
    for (const QString& secret : secrets) {
      EXPECT_FALSE(shown.contains(secret)) << secret.toStdString();
      EXPECT_FALSE(someFileHolds(home_.path(), secret.toUtf8())) << secret.toStdString();
    }
  }

  QQuickItem* named(const char* name) {
    return findNamed(view_.rootObject(), QString::fromLatin1(name));
  }
  QStringList shown() { return visibleTexts(view_.rootObject()); }
  int route() { return ui_.session()->property("authStatus").toInt(); }

  void click(QQuickItem* item) {
    ASSERT_TRUE(item);
    // Where the item is now: a layout moves its rows on the next frame's polish, and a page at
    // rest draws a frame only when asked (a grown card recentres every row of its form).
    QSignalSpy drawn(&view_, &QQuickWindow::frameSwapped);
    view_.update();
    drawn.wait(1000);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&view_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  void click(const char* name) { click(named(name)); }
  // Replaces the text of a form field by typing, as a user would.
  void typeInto(const char* field, const QString& text) {
    QQuickItem* found = named(field);
    ASSERT_TRUE(found) << field;
    click(found->property("input").value<QQuickItem*>());
    QTest::keyClick(&view_, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view_, Qt::Key_Delete);
    for (const QChar ch : text)  // QTest has no keyClicks for a window
      QTest::sendKeyEvent(QTest::Click, &view_, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
  QString fieldText(const char* field) {
    return named(field)->property("input").value<QQuickItem*>()->property("text").toString();
  }
  void scriptGuest(const PanelJson& config) {
    panel_.Script("/api/v1/guest/comm/config",
                  PanelJson::array({{{"body", {{"data", config}}}}}).dump());
  }
  std::vector<PanelJson> requestsTo(const std::string& path) {
    std::vector<PanelJson> found;
    for (const PanelJson& request : PanelJson::parse(panel_.Requests())) {
      if (request["path"] == path) found.push_back(request);
    }
    return found;
  }
  QString toast() { return ui_.toasts()->visible() ? ui_.toasts()->message() : QString(); }
  QImage shot(const QString& name) {
    QTest::qWait(150);  // a frame or two after the change
    QImage image = view_.grabWindow();
    EXPECT_TRUE(image.save(QStringLiteral(NEROVIK_SCREENSHOT_DIR "/") + name + ".png"));
    return image;
  }

  panel::testing::LogLines log_;
  panel::testing::DebugOutput debug_;
  runtime::ManualClock clock_;
  QTemporaryDir home_;
  storage::PreferencesStore preferences_{home_.path()};
  platform::secretstore::FakeSecretStore secrets_;
  storage::CredentialStore credentials_{preferences_, secrets_};
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT};
  FixedPanelBase bases_;
  panel::PanelClient client_{bases_, credentials_, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier notifier_{client_, credentials_, preferences_};
  UiApp ui_{nullptr};
  UiSessionBinder binder_{*ui_.session(), *ui_.tabs()};
  QStringList openedUrls_;
  QQmlEngine engine_;
  QQuickView view_{&engine_, nullptr};
};

TEST_F(SignInPageUiTest, SigningInThroughThePageReachesTheShellAndASessionEndBringsAFreshPage) {
  ASSERT_EQ(route(), 1);
  ASSERT_TRUE(named("loginPage"));

  // A subscription address in the e-mail field is warned about once per page.
  typeInto("signInEmail", "https://sub.example.com/api?token=1");
  EXPECT_EQ(toast(),
            QStringLiteral("官方客户端不使用订阅链接，请直接用账号登录，登录后自动获取线路。"));
  ui_.toasts()->hide();
  typeInto("signInEmail", "http://other.example.com/");
  EXPECT_EQ(toast(), QString());

  // A refused password: the panel's own message, and the page stays.
  typeInto("signInEmail", "mia@example.com");
  typeInto("signInPassword", "wrong-password");
  click("signInButton");
  ASSERT_TRUE(runUntil([&] { return !toast().isEmpty(); }));
  EXPECT_EQ(toast(), QStringLiteral("邮箱或密码错误"));
  EXPECT_EQ(route(), 1);

  // The right one, sent with the submit key: signed in, on the main screen.
  typeInto("signInPassword", kPassword);
  QTest::keyClick(&view_, Qt::Key_Return);
  ASSERT_TRUE(runUntil([&] { return route() == 2; }));
  QTest::qWait(50);
  EXPECT_EQ(named("loginPage"), nullptr);
  EXPECT_TRUE(secrets_.values["panel_auth_data"].starts_with("Bearer "));
  ASSERT_EQ(requestsTo("/api/v1/user/info").size(), 1u);
  EXPECT_EQ(requestsTo("/api/v1/user/info")[0]["headers"]["Authorization"],
            secrets_.values["panel_auth_data"]);

  // The session ends with a reason: a new page in the sign-in mode shows it once, with the
  // remembered address and no password.
  // The address is remembered when the sign-in call ends, which can be after the route changed.
  ASSERT_TRUE(runUntil([&] {
    return preferences_.instance()->getString(signin::LoginPageState::kLastEmailKey) ==
           std::optional<std::string>("mia@example.com");
  }));
  ui_.toasts()->hide();
  notifier_.resetToLoggedOut(QStringLiteral("登录已过期，请重新登录"));
  ASSERT_TRUE(runUntil([&] { return route() == 1 && named("signInEmail") != nullptr; }));
  ASSERT_TRUE(runUntil([&] { return !toast().isEmpty(); }));
  EXPECT_EQ(toast(), QStringLiteral("登录已过期，请重新登录"));
  EXPECT_EQ(notifier_.state().errorText, std::nullopt);
  // The new page fills the remembered address once its fields are built, on a later frame.
  EXPECT_TRUE(runUntil([&] { return fieldText("signInEmail") == "mia@example.com"; }))
      << fieldText("signInEmail").toStdString();
  EXPECT_EQ(fieldText("signInPassword"), QString());
  EXPECT_EQ(ui_.signIn()->mode(), 0);
  // The password and the sign-in data went nowhere on disk (the secret store is in memory).
  EXPECT_FALSE(someFileHolds(home_.path(), kPassword));
  EXPECT_FALSE(someFileHolds(home_.path(), "Bearer "));
}

TEST_F(SignInPageUiTest, RegistrationFormFollowsThePanelsRulesAndTheCodeButtonWaits) {
  // Nothing loaded from the panel: no code field, notice or terms line; the invite is optional.
  click("tabSignUp");
  ASSERT_TRUE(runUntil([&] { return !requestsTo("/api/v1/guest/comm/config").empty(); }));
  QTest::qWait(100);
  ASSERT_TRUE(named("signUpForm"));
  EXPECT_FALSE(named("signUpCode")->isVisible());
  EXPECT_FALSE(named("verificationNotice")->isVisible());
  EXPECT_FALSE(named("termsLine")->isVisible());
  EXPECT_TRUE(visibleTexts(named("signUpInvite")).contains(QStringLiteral("邀请码（选填）")));

  // The panel turns the code, the forced invite and the terms on: shown on the next visit of
  // the tab, which loads the rules again.
  scriptGuest(
      {{"is_email_verify", 1}, {"is_invite_force", 1}, {"tos_url", "https://nerovik.com/tos"}});
  click("tabSignIn");
  click("tabSignUp");
  ASSERT_TRUE(runUntil([&] { return named("signUpCode") && named("signUpCode")->isVisible(); }));
  EXPECT_TRUE(named("termsLine")->isVisible());
  EXPECT_TRUE(visibleTexts(named("signUpInvite")).contains(QStringLiteral("邀请码")));

  // One eye reveals the password and its confirmation.
  QQuickItem* confirm = named("signUpConfirm")->property("input").value<QQuickItem*>();
  EXPECT_EQ(confirm->property("echoMode").toInt(), 2);  // TextInput.Password
  click(findNamed(named("signUpPassword"), "passwordEye"));
  EXPECT_EQ(confirm->property("echoMode").toInt(), 0);  // TextInput.Normal

  // A pasted registration link keeps only its code.
  QGuiApplication::clipboard()->setText("https://nerovik.com/#/register?code=AB%2FC&x=1");
  click(named("signUpInvite")->property("input").value<QQuickItem*>());
  QTest::keyClick(&view_, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(ui_.signIn()->inviteCode(), QStringLiteral("AB/C"));
  EXPECT_EQ(fieldText("signUpInvite"), QStringLiteral("AB/C"));

  // The code: sent, then the button waits 60 s on the app clock and takes no taps meanwhile.
  typeInto("signUpEmail", "new@example.com");
  QQuickItem* code = findNamed(named("signUpCode"), "codeButton");
  EXPECT_EQ(code->property("label").toString(), QStringLiteral("获取验证码"));
  click(code);
  ASSERT_TRUE(runUntil([&] { return code->property("label").toString() == "60s"; }))
      << toast().toStdString();
  EXPECT_EQ(toast(), QStringLiteral("验证码已发送，请查收邮箱"));
  EXPECT_FALSE(code->isEnabled());
  click(code);
  clock_.advance(Millis(1'000));
  EXPECT_EQ(code->property("label").toString(), QStringLiteral("59s"));
  clock_.advance(Millis(58'000));
  EXPECT_EQ(code->property("label").toString(), QStringLiteral("1s"));
  EXPECT_FALSE(code->isEnabled());
  clock_.advance(Millis(1'000));
  EXPECT_EQ(code->property("label").toString(), QStringLiteral("获取验证码"));
  EXPECT_TRUE(code->isEnabled());
  EXPECT_EQ(requestsTo("/api/v1/passport/comm/sendEmailVerify").size(), 1u);

  // The eye opened in this form shows the passwords of the other forms too.
  const auto echoMode = [&](const char* field) {
    return named(field)->property("input").value<QQuickItem*>()->property("echoMode").toInt();
  };
  click("tabSignIn");
  ASSERT_TRUE(runUntil([&] { return named("signInPassword") != nullptr; }));
  EXPECT_EQ(echoMode("signInPassword"), 0);
  click("forgotLink");
  ASSERT_TRUE(runUntil([&] { return named("resetConfirm") != nullptr; }));
  EXPECT_EQ(echoMode("resetPassword"), 0);
  EXPECT_EQ(echoMode("resetConfirm"), 0);
}

TEST_F(SignInPageUiTest, AHumanVerificationAnsweredInTheBrowserCompletesTheRegistration) {
  scriptGuest({{"is_recaptcha", 1}, {"recaptcha_site_key", "site-key"}});
  click("tabSignUp");
  ASSERT_TRUE(runUntil(
      [&] { return named("verificationNotice") && named("verificationNotice")->isVisible(); }));
  typeInto("signUpEmail", "new@example.com");
  typeInto("signUpPassword", kPassword);
  typeInto("signUpConfirm", kPassword);
  click("signUpButton");
  VerificationDialogModel* verification = ui_.signIn()->verification();
  ASSERT_TRUE(runUntil([&] { return verification->shown() && named("verificationDialog"); }));
  ASSERT_EQ(openedUrls_, QStringList{verification->pageUrl()});
  EXPECT_TRUE(named("signUpButton")->property("busy").toBool());
  shot("login-verification-zh-light");

  // The page's script posts the token; blanks around it are dropped.
  QProcess curl;
  curl.start("curl", {"-s", "-X", "POST", "--data-binary", " token-from-the-page\n",
                      verification->pageUrl() + "/token"});
  ASSERT_TRUE(runUntil([&] { return route() == 2; }));
  ASSERT_TRUE(runUntil([&] { return curl.state() == QProcess::NotRunning; }));
  EXPECT_EQ(curl.readAllStandardOutput(), "ok")
      << curl.exitCode() << curl.readAllStandardError().toStdString();
  EXPECT_FALSE(verification->shown());
  const auto registered = requestsTo("/api/v1/passport/auth/register");
  ASSERT_EQ(registered.size(), 1u);
  const PanelJson body = PanelJson::parse(registered[0]["body"].get<std::string>());
  EXPECT_EQ(body["recaptcha_data"], "token-from-the-page");
  EXPECT_EQ(body["email"], "new@example.com");
}

TEST_F(SignInPageUiTest, CancelledVerificationStopsTheRegistrationQuietly) {
  scriptGuest({{"is_recaptcha", 1}, {"recaptcha_site_key", "site-key"}});
  click("tabSignUp");
  typeInto("signUpEmail", "new@example.com");
  typeInto("signUpPassword", kPassword);
  typeInto("signUpConfirm", kPassword);
  click("signUpButton");
  VerificationDialogModel* verification = ui_.signIn()->verification();
  ASSERT_TRUE(runUntil([&] { return verification->shown() && named("verificationCancel"); }));
  const QString address = verification->pageUrl();
  ui_.toasts()->hide();
  click("verificationCancel");
  ASSERT_TRUE(runUntil([&] { return !ui_.signIn()->busy(); }));
  EXPECT_FALSE(verification->shown());
  EXPECT_EQ(toast(), QString());
  EXPECT_TRUE(requestsTo("/api/v1/passport/auth/register").empty());
  EXPECT_EQ(route(), 1);
  QProcess curl;  // the old address no longer answers
  curl.start("curl", {"-s", "-m", "3", address});
  ASSERT_TRUE(runUntil([&] { return curl.state() == QProcess::NotRunning; }));
  EXPECT_NE(curl.exitCode(), 0);
}

TEST_F(SignInPageUiTest, AResetThroughItsFormReturnsToSignInWithTheFieldsKept) {
  click("forgotLink");
  ASSERT_TRUE(runUntil([&] { return named("resetForm") != nullptr; }));
  EXPECT_FALSE(named("modeTabs")->isVisible());
  typeInto("resetEmail", "mia@example.com");
  typeInto("resetCode", "123456");
  typeInto("resetPassword", "another-pass-9");
  typeInto("resetConfirm", "another-pass-9");
  QTest::keyClick(&view_, Qt::Key_Return);  // the confirmation's submit key
  ASSERT_TRUE(runUntil([&] { return named("signInForm") != nullptr; }));
  EXPECT_EQ(toast(), QStringLiteral("密码已重置，请登录"));
  EXPECT_EQ(fieldText("signInEmail"), QStringLiteral("mia@example.com"));
  EXPECT_EQ(fieldText("signInPassword"), QStringLiteral("another-pass-9"));
  const auto reset = requestsTo("/api/v1/passport/auth/forget");
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_EQ(PanelJson::parse(reset[0]["body"].get<std::string>())["email_code"], "123456");

  click("signInButton");  // the new password signs in
  ASSERT_TRUE(runUntil([&] { return route() == 2; }));
}

TEST_F(SignInPageUiTest, ScreenshotsOfTheThreeFormsInBothLanguagesThemesAndLayouts) {
  const struct {
    const char* language;
    const char* theme;
    QRgb background;
    const char* texts[3];  // one text each form shows
  } cases[] = {
      {"zh", "light", 0xFFE6F0FC, {"忘记密码？", "注册并登录", "找回密码"}},
      {"zh", "dark", 0xFF09111E, {"忘记密码？", "注册并登录", "找回密码"}},
      {"en", "light", 0xFFE6F0FC, {"Forgot password?", "Sign up and sign in", "Recover password"}},
      {"en", "dark", 0xFF09111E, {"Forgot password?", "Sign up and sign in", "Recover password"}},
  };
  const char* modes[] = {"signin", "signup", "reset"};
  for (const auto& c : cases) {
    ui_.texts()->setLanguage(c.language);
    ui_.theme()->setMode(c.theme);
    for (int mode = 0; mode < 3; ++mode) {
      ui_.signIn()->switchMode(mode);
      for (int width : {1280, 690}) {
        const QString tag =
            QString("login-%1-%2-%3-%4").arg(modes[mode]).arg(width).arg(c.language, c.theme);
        SCOPED_TRACE(tag.toStdString());
        view_.resize(width, 800);
        const QImage image = shot(tag);
        EXPECT_EQ(image.pixel(4, 60), c.background);
        EXPECT_TRUE(shown().contains(QString::fromUtf8(c.texts[mode])));
        EXPECT_EQ(named("modeTabs")->isVisible(), mode != 2);
      }
    }
  }
}

TEST_F(SignInPageUiTest, TheGlobeFillsTheFreeHeightOrSitsSmallInTheCorner) {
  const struct {
    int width;
    int height;
    bool small;
  } cases[] = {{690, 1000, false}, {690, 560, true}, {1280, 800, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    view_.resize(c.width, c.height);
    // Width and height arrive in separate resize events on a busy display server; the layout
    // follows the last one.
    ASSERT_TRUE(runUntil([&] {
      return view_.rootObject()->width() == c.width && view_.rootObject()->height() == c.height;
    }));
    QQuickItem* page = named("loginPage");
    QQuickItem* globe = named("globe");
    ASSERT_TRUE(page && globe);
    EXPECT_TRUE(runUntil([&] { return page->property("smallGlobe").toBool() == c.small; }));
    if (c.small) {
      EXPECT_DOUBLE_EQ(globe->width(), 88);
      EXPECT_DOUBLE_EQ(globe->x() + globe->width(), page->width() - 24);
      EXPECT_DOUBLE_EQ(globe->y(), 36);
    } else {
      EXPECT_GT(globe->width(), 120);
    }
    shot(QString("login-globe-%1x%2").arg(c.width).arg(c.height));
  }

  // The border: the first page height leaving 120 px free shows the large globe at that size;
  // a pixel less puts it in the corner. (The page lies below the window's title bar.)
  view_.resize(690, 560);  // the narrow card, whose height the border depends on
  ASSERT_TRUE(runUntil(
      [&] { return view_.rootObject()->width() == 690 && view_.rootObject()->height() == 560; }));
  const double cardHeight = named("loginPage")->property("cardHeight").toDouble();
  const int titleBar = 560 - static_cast<int>(named("loginPage")->height());
  const int border = titleBar + static_cast<int>(std::ceil(cardHeight + 158 + 16 + 120));
  for (const auto& [pageHeight, small] : {std::pair{border, false}, std::pair{border - 1, true}}) {
    const int height = pageHeight;  // a lambda may not capture a structured binding (clang 14)
    SCOPED_TRACE(height);
    view_.resize(690, height);
    ASSERT_TRUE(runUntil([&] { return view_.rootObject()->height() == height; }));
    ASSERT_EQ(named("loginPage")->property("cardHeight").toDouble(), cardHeight);
    EXPECT_EQ(named("loginPage")->property("smallGlobe").toBool(), small);
    if (small) {
      EXPECT_DOUBLE_EQ(named("globe")->width(), 88);
    } else {
      EXPECT_GE(named("globe")->width(), 120);
      EXPECT_LT(named("globe")->width(), 121);
    }
  }
}

TEST_F(SignInPageUiTest, ButtonCornersFollowTheHeightAndABusyButtonKeepsItsFill) {
  QQmlComponent component(&engine_);
  component.setData(R"(
import QtQuick
import Nerovik.Ui
Column {
  PxButton { objectName: "h44"; height: 44; label: "a" }
  PxButton { objectName: "h40"; height: 40; label: "a" }
  PxButton { objectName: "h38"; height: 38; label: "a" }
  PxButton { objectName: "h32"; height: 32; label: "a" }
  PxButton { objectName: "busy"; height: 40; label: "a"; busy: true }
  PxButton { objectName: "off"; height: 40; label: "a"; enabled: false }
}
)",
                    QUrl::fromLocalFile(home_.filePath("Buttons.qml")));
  std::unique_ptr<QQuickItem> column(qobject_cast<QQuickItem*>(component.create()));
  ASSERT_TRUE(column) << component.errorString().toStdString();
  column->setParentItem(view_.rootObject());
  const struct {
    const char* name;
    double radius;
  } corners[] = {{"h44", 14}, {"h40", 14}, {"h38", 19}, {"h32", 16}};
  for (const auto& c : corners)
    EXPECT_DOUBLE_EQ(findNamed(column.get(), c.name)->property("radius").toDouble(), c.radius)
        << c.name;

  QQuickItem* busy = findNamed(column.get(), "busy");
  EXPECT_EQ(busy->property("color").value<QColor>(), ui_.theme()->primary());
  QSignalSpy busyTaps(busy, SIGNAL(tapped()));
  click(busy);
  EXPECT_EQ(busyTaps.count(), 0);
  QQuickItem* off = findNamed(column.get(), "off");
  EXPECT_NE(off->property("color").value<QColor>(), ui_.theme()->primary());
}

}  // namespace
}  // namespace nerovik::ui
