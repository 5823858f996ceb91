// A purchase in the app's window under a real X server, against the fake panel and the fixture
// payment gateway: sign in, open the Plans tab, buy a plan in the buy dialog, confirm the order,
// pay on the pay-code page walked from the gateway (the panel then reports the order completed)
// and see the plan active; then the Orders tab and an order's details. Screenshots of each
// step, wide and narrow.
#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "app/screens/purchase/checkout_page_model.h"
#include "app/screens/running/purchase_shell.h"
#include "app/shell/error_info.h"
#include "app/shell/ui_language.h"
#include "app/storage/blob_store.h"
#include "app/storage/credential_store.h"
#include "app/ui/shell_tabs.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_session.h"
#include "app/ui/ui_test_display.h"
#include "platform/secretstore/fake_secret_store.h"
#include "platform/urlopener/fake_url_opener.h"
#include "support/fake_panel.h"
#include "support/peer_process.h"
#include "support/ports.h"

namespace nerovik::purchase {
namespace {

using panel::testing::finish;
using panel::testing::runUntil;

// Hands the panel client one fixed address. The fixture writes base in its constructor, after
// client_ has been built with this object, and the address is read when currentApiBase() is
// called.
class ShopPanelBase final : public panel::ApiBaseSource {
 public:
  QString base;
  QCoro::Task<QString> currentApiBase() override { co_return QString(base); }
  // No fallback address: a request that fails stays failed, so the request counts in the tests are
  // not raised by a second base.
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

// Collects the texts depth first. An invisible item ends its branch at once, so nothing below a
// hidden page is reported, while a page that is merely covered by another one still counts as
// shown.
QStringList shopTexts(QQuickItem* item) {
  QStringList all;
  if (!item->isVisible()) return all;
  // QQuickText is a private Qt class, so it is matched by its meta-object name, which also catches
  // QML types derived from Text.
  if (item->inherits("QQuickText")) all << item->property("text").toString();
  for (QQuickItem* child : item->childItems())
    all << shopTexts(child);
  return all;
}

// The last visible (and tappable) button with this label below `item` (pages pushed later come
// later).
QQuickItem* shopButton(QQuickItem* item, const QString& label) {
  if (!item->isVisible()) return nullptr;
  QQuickItem* found = nullptr;
  // An absent property gives an invalid QVariant, which the next test accepts as tappable; only a
  // property that exists and is false rules the button out.
  const QVariant tappable = item->property("tappable");  // link buttons have none
  if (item->property("label").toString() == label && (!tappable.isValid() || tappable.toBool()))
    found = item;
  // A later match overwrites an earlier one, a child its parent. With "Cancel order" both on the
  // payment page and in the question above it, the question's button is returned, which the
  // cancelling test needs.
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* below = shopButton(child, label)) found = below;
  return found;
}

// Depth first, returning the first match, and unlike shopButton() it does not look at visibility:
// a hidden item is found too, so callers that care check isVisible() themselves. Null when there
// is no such name.
QQuickItem* shopNamed(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = shopNamed(child, name)) return found;
  return nullptr;
}

// Counts the recorded requests whose path is exactly this one since the fake panel started. Tests
// that send to a path in several rounds therefore take a count first and compare with that plus
// one or two.
int shopRequests(nerovik::testing::FakePanel& panel, const std::string& path) {
  int count = 0;
  for (const auto& request : nlohmann::json::parse(panel.Requests()))
    count += request["path"] == path;
  return count;
}

// The text of the QR code in `box` as shown in the window, read by zbarimg (zbar-tools).
QString shownCode(QQuickView& view, QQuickItem* box, const QString& path) {
  // The box is measured in scene units but grabWindow() returns device pixels, hence the scaling
  // below: at a ratio of 2, a box at (700, 200) is cut out from (1400, 400), with twice its width
  // and height.
  const QRectF area = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()));
  const qreal ratio = view.devicePixelRatio();
  const QImage shot = view.grabWindow();
  shot.copy(QRectF(area.topLeft() * ratio, area.size() * ratio).toRect()).save(path);
  QProcess zbar;
  // With --raw the tool prints the decoded text without its symbol type in front, and -q drops the
  // statistics, so the trimmed output can be compared with the code directly.
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  // The result is not looked at: a reader that fails or takes longer than 20 seconds leaves its
  // text missing, and the caller's comparison reports that.
  zbar.waitForFinished(20'000);
  return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// Runs the real shell, client and notifier against a fake panel, with time moved by clock_. The
// order of the members matters: each is built after those it refers to and destroyed before them.
// The tests change the panel's answers with Script() and act on the window through the helpers
// below.
class PurchaseShellUiTest : public ::testing::Test {
 protected:
  // Runs once for the suite. The application object has to exist before a font can be set on it,
  // so the display check comes first.
  static void SetUpTestSuite() {
    ASSERT_TRUE(ui::testGuiApp()) << "Xvfb is missing (package xvfb)";
    QFont font;
    font.setFamilies(ui::UiTheme().fontFamilies());
    QGuiApplication::setFont(font);
  }
  // Sets up the default shop that tests override path by path: an account without a plan (plan_id
  // 0), one plan with id 7 at 1500 cents a month, one payment method with id 3, and order T100,
  // which stays unpaid because the check answers 0. The prices are cents, so 1500 is shown as
  // ¥15.00.
  PurchaseShellUiTest() {
    // The members are already initialised here, so the placeholder process is replaced by the
    // started one, on the port that walker_ was given too.
    gateway_ = nerovik::testing::PeerProcess({"/usr/bin/python3", GATEWAY_FIXTURE_DIR "/gateway.py",
                                              "--port", std::to_string(gatewayPort_)});
    // Only recorded, because a fatal gtest assertion cannot be used in a constructor. The tests
    // that walk a gateway link assert it first; the others do without the gateway.
    gatewayReady_ = gateway_.Started() && gateway_.WaitListening(gatewayPort_);
    shell::setUiLanguage(QStringLiteral("en"));
    base_.base = QString::fromStdString(panel_.BaseUrl());
    panel_.AddAccount(R"({"email": "a@x.test", "password": "pw",
                          "info": {"email": "a@x.test", "uuid": "u-a", "balance": 0},
                          "subscribe": {"plan_id": 0, "email": "a@x.test"}})");
    // A scripted list is served in order and its last entry goes on answering: the coupon test
    // gets four checks out of 0, 0, 3. Calling Script() again for a path replaces what was there.
    panel_.Script("/api/v1/user/plan/fetch", R"([{"body": {"data": [
        {"id": 7, "name": "Standard", "show": 1, "renew": 1, "month_price": 1500,
         "year_price": 15000, "transfer_enable": 200, "content": "Three regions."}]}}])");
    panel_.Script("/api/v1/user/order/fetch", R"([{"body": {"data": []}}])");
    panel_.Script("/api/v1/user/order/getPaymentMethod", R"([{"body": {"data": [
        {"id": 3, "name": "WeChat", "payment": "W"}]}}])");
    panel_.Script("/api/v1/user/order/save", R"([{"body": {"data": "T100"}}])");
    panel_.Script("/api/v1/user/order/detail", R"([{"body": {"data": {"trade_no": "T100",
        "plan_id": 7, "period": "month_price", "status": 0, "total_amount": 1500,
        "created_at": 1700000000}}}])");
    // Type 0 carries the text of the code itself, which is drawn as it is; the tests that answer
    // with type 1 give a link instead.
    panel_.Script("/api/v1/user/order/checkout",
                  R"([{"body": {"type": 0, "data": "weixin://wxpay/bizpayurl?pr=Shop100"}}])");
    panel_.Script("/api/v1/user/order/check", R"([{"body": {"data": 0}}])");
  }
  // The language is a process-wide setting, so it is put back for whatever runs next. The event
  // loop is settled in the body because the members are still alive here; work finishing later
  // would meet a destroyed client or panel.
  ~PurchaseShellUiTest() override {
    shell::setUiLanguage(QStringLiteral("zh"));
    runtime::settleEventLoop();
  }

  // The module and the context objects must be registered before setSource(), since the QML
  // resolves both names while it loads. Tests call this after sign-in, and usually after the first
  // list refreshes, so the window opens on filled lists.
  void showWindow() {
    ui::registerUiModule(engine_);
    shop_.exposeTo(engine_);
    view_.setFlags(Qt::Window | Qt::FramelessWindowHint);
    // The root follows the window's size, which is what lets a plain resize of the view switch
    // between the wide and the narrow layout.
    view_.setResizeMode(QQuickView::SizeRootObjectToView);
    view_.setSource(QUrl(ui::kMainQml));
    // A fatal assertion in a helper ends the helper, not the test that called it; the QML errors
    // are added because a missing root would otherwise surface later as a null item.
    ASSERT_EQ(view_.status(), QQuickView::Ready)
        << view_.errors().value(0).toString().toStdString();
    view_.resize(1200, 800);
    view_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_, 10000));
    // The window's auth status is set by hand, apart from the sign-in on session_, and each test
    // sets it back to 0 as its last step.
    ui_.session()->setAuthStatus(2);
    QTest::qWait(200);
  }
  // Clicks the middle of the item through the window, so the event takes the normal path of hit
  // testing: an item covered by a page or dialog does not get the click. A null item fails here,
  // which lets callers pass a lookup's result straight in.
  void tap(QQuickItem* item) {
    ASSERT_TRUE(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&view_, Qt::LeftButton, {}, centre.toPoint());
    QTest::qWait(50);
  }
  // Looks once and does not wait, so the page holding the button must be up already; callers wait
  // for one of its texts first. On failure the visible texts are listed to show which page was
  // there instead.
  void tapButton(const char* label) {
    QQuickItem* button = shopButton(view_.rootObject(), QString::fromUtf8(label));
    ASSERT_TRUE(button) << label << " in " << shopTexts(view_.rootObject()).join('|').toStdString();
    tap(button);
  }
  // Compares whole texts, not parts: "¥15.00" is not found in a button reading "去付款  ¥15.00".
  bool shows(const char* text) {
    return shopTexts(view_.rootObject()).contains(QString::fromUtf8(text));
  }
  bool waitFor(const char* text) {
    // The comma expression records the failure with the visible texts and then yields false, so an
    // ASSERT_TRUE around the call also stops the test.
    return runUntil([&] { return shows(text); }) ||
           (ADD_FAILURE() << text << " not in "
                          << shopTexts(view_.rootObject()).join('|').toStdString(),
            false);
  }
  // Both layouts of what is shown now.
  void screenshots(const QString& name) {
    // 420 and 1200 lie on either side of the width at which the layout changes. The pause after
    // the resize gives the scene time to lay itself out before the grab.
    for (const auto& [suffix, width] : {std::pair{"wide", 1200}, std::pair{"narrow", 420}}) {
      view_.resize(width, 800);
      QTest::qWait(250);
      EXPECT_TRUE(view_.grabWindow().save(QStringLiteral(NEROVIK_SCREENSHOT_DIR "/") + name + u'_' +
                                          QString::fromLatin1(suffix) + ".png"));
    }
    // Back to wide, because the steps that follow look for the labels of the wide layout.
    view_.resize(1200, 800);
    QTest::qWait(150);
  }

  // First member, so it is there before anything that sets a timer and outlives all of it. Polls
  // run when a test advances it, not with real time; the QTest waits still take real time.
  runtime::ManualClock clock_;
  // Chosen before the walker, which admits it.
  uint16_t gatewayPort_ = nerovik::testing::FreePort();
  nerovik::testing::PeerProcess gateway_;
  bool gatewayReady_ = false;
  // The app's walker, admitting the fixture gateway's loopback port only.
  GatewayWalker walker_{WalkLimits{},
                        {{QStringLiteral("127.0.0.1:") + QString::number(gatewayPort_)}}};
  // Holds the preferences and blobs. Declared before the stores, it removes its directory after
  // they are gone.
  QTemporaryDir home_;
  storage::PreferencesStore preferences_{home_.path()};
  storage::BlobStore blobs_{home_.path(), preferences_};
  platform::secretstore::FakeSecretStore secrets_;
  storage::CredentialStore credentials_{preferences_, secrets_};
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT};
  ShopPanelBase base_;
  panel::PanelClient client_{base_, credentials_, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier session_{client_, credentials_, preferences_};
  // Records the addresses in `opened` instead of starting a browser, so a test can compare what
  // would have been opened.
  platform::urlopener::FakeUrlOpener opener_;
  ui::UiApp ui_{nullptr};
  int subscriptionRefreshes_ = 0;
  // Read by the shell's callback at each call, so a test can turn support on and off between two
  // toasts.
  bool supportReachable_ = false;
  // The initialisers follow the order of PurchaseShell::Sources: a connect switch that refuses
  // nothing, no configured splits, the site address used in "return_url", a `wide` that stays true
  // however the window is resized, the counted refresh, the recording opener and the walker that
  // admits the test gateway. The lambdas capture this fixture, which outlives the shell.
  PurchaseShell shop_{{client_, session_, blobs_, ui_,
                       []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                       [] { return std::map<int, panel::PaySwitch>{}; },
                       [] { return QStringLiteral("https://shop.example"); }, [] { return true; },
                       [this]() -> QCoro::Task<> {
                         ++subscriptionRefreshes_;
                         co_return;
                       },
                       shell::BrowserLaunch{nullptr, &opener_}, &walker_,
                       [this] { return supportReachable_; }}};
  // Declared after shop_, so the engine and its bindings are destroyed while the context objects
  // they read still exist.
  QQmlEngine engine_;
  // Last member, hence destroyed first, before the engine it was created on.
  QQuickView view_{&engine_, nullptr};
};

// Follows one order through the whole shell: plan card, buy dialog, confirm-order page, gateway
// walk, code page, one paid poll, activation and the Orders tab. Each step waits for a text of the
// next page before acting, because the pages change asynchronously.
TEST_F(PurchaseShellUiTest, BuyAPlanFromItsCardToTheActivePlan) {
  ASSERT_TRUE(gatewayReady_);
  // The gateway's link redirects twice to the page with the code; its marker never reaches
  // the log.
  panel::testing::LogLines log;
  // Replaces the default ready-made code with a type 1 link, so that the walker has to fetch the
  // code from the gateway.
  panel_.Script("/api/v1/user/order/checkout",
                R"([{"body": {"type": 1, "data": "http://127.0.0.1:)" +
                    std::to_string(gatewayPort_) + R"(/chain/2?m=MKUI1"}}])");
  // Sign-in comes first since the later requests are made for that account; finish() then runs
  // each task to its end, so both lists are loaded before the window exists.
  ASSERT_TRUE(finish(session_.signIn("a@x.test", "pw"))->value);
  ASSERT_TRUE(finish(shop_.screens().lists().plans().refresh())->value);
  ASSERT_TRUE(finish(shop_.screens().lists().orders().refresh())->value);
  showWindow();

  // The tabs are numbered 0 for home, 1 for Lines, 2 for Plans and 3 for Orders, as the checks of
  // currentTab() in these tests show.
  ui_.tabs()->switchTab(2);
  ASSERT_TRUE(waitFor("Standard"));
  screenshots(QStringLiteral("shop_plans"));
  tapButton("Buy");
  ASSERT_TRUE(waitFor("Buy Standard"));
  screenshots(QStringLiteral("shop_buy_dialog"));
  tapButton("Place order");

  // The confirm-order page with the panel's one method, chosen.
  ASSERT_TRUE(waitFor("Confirm order"));
  ASSERT_TRUE(waitFor("WeChat"));
  // 1500 cents from the plan's month_price; the 200 GB below comes from its transfer_enable.
  EXPECT_TRUE(shows("¥15.00"));
  for (const char* text :
       {"Standard plan", "Monthly · 1 month", "Traffic", "200 GB per month", "Starts",
        "Starts after payment", "Subtotal", "Total", "Due", "Payment method",
        "Your subscription refreshes automatically after payment."})
    EXPECT_TRUE(shows(text)) << text;
  EXPECT_TRUE(shopButton(view_.rootObject(), QStringLiteral("Apply")));
  // The object name ends in the panel's method id, here 3, the same number the checkout request is
  // expected to carry.
  tap(shopNamed(view_.rootObject(), QStringLiteral("method_3")));
  screenshots(QStringLiteral("shop_checkout"));
  tapButton("Pay");

  // The pay code the gateway's page holds, drawn in its box; the order still unpaid.
  ASSERT_TRUE(runUntil([&] { return shop_.page() == "payment"; }));
  ASSERT_TRUE(waitFor("Scan with WeChat"));
  EXPECT_TRUE(shows("Open WeChat on your phone and scan the code on the right"));
  EXPECT_TRUE(shows("WeChat Pay · Order T100"));
  ASSERT_TRUE(waitFor("¥15.00"));
  QQuickItem* codeBox = shopNamed(view_.rootObject(), QStringLiteral("payCodeBox"));
  ASSERT_TRUE(codeBox);
  EXPECT_TRUE(codeBox->isVisible());
  // The recorded body is itself a JSON text inside the request's JSON, so it is parsed a second
  // time before its fields can be read.
  const nlohmann::json checkout = [&] {
    for (const auto& request : nlohmann::json::parse(panel_.Requests()))
      if (request["path"] == "/api/v1/user/order/checkout")
        return nlohmann::json::parse(std::string(request["body"]));
    return nlohmann::json();
  }();
  EXPECT_EQ(checkout.value("trade_no", ""), "T100");
  EXPECT_EQ(checkout.value("method", 0), 3);
  screenshots(QStringLiteral("shop_payment"));
  // The code on screen reads back to the checkout's text in both themes.
  if (!QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
    // A code drawn in the theme's own colours could lose its contrast or be inverted in the dark
    // theme, so it is read back in both rather than compared as a model property.
    for (const char* theme : {"light", "dark"}) {
      ui_.theme()->setMode(QString::fromLatin1(theme));
      QTest::qWait(300);
      EXPECT_EQ(shownCode(view_, codeBox,
                          QStringLiteral(NEROVIK_SCREENSHOT_DIR "/shop_code_") + theme + ".png"),
                "weixin://wxpay/bizpayurl?pr=WXPAGE1")
          << theme;
    }
    ui_.theme()->setMode(QStringLiteral("light"));
  }

  // The panel completes the order; the next poll closes the page as paid.
  panel_.Script("/api/v1/user/order/check", R"([{"body": {"data": 3}}])");
  // Scripted before the clock moves, because the activation page asks for the subscription as soon
  // as the poll has closed the code page. The allowance is 200 × 1024³ = 214748364800 bytes.
  panel_.Script("/api/v1/user/getSubscribe", R"([{"body": {"data": {"plan_id": 7,
      "email": "a@x.test", "plan": {"id": 7, "name": "Standard"},
      "expired_at": 1800000000, "transfer_enable": 214748364800}}}])");
  // Waits until the page has set its 3 second timer. Advancing earlier would move the time with
  // nothing due, and the poll would then lie 3 seconds beyond the point the test goes to.
  ASSERT_TRUE(runUntil([&] { return clock_.hasTimerDueIn(std::chrono::seconds(3)); }));
  clock_.advance(std::chrono::seconds(3));
  ASSERT_TRUE(waitFor("Standard plan is active"));
  EXPECT_EQ(shop_.page(), "activation");
  // One purchase leads to exactly one refresh of the official subscription, and the panel session
  // has moved from plan 0 to plan 7 as well.
  EXPECT_EQ(subscriptionRefreshes_, 1);
  EXPECT_EQ(session_.state().subscription->planId, 7);
  screenshots(QStringLiteral("shop_activation"));
  tapButton("Back to home");
  ASSERT_TRUE(runUntil([&] { return shop_.page().isEmpty(); }));
  // Back to home does two things: it empties the page and switches from the Plans tab, where the
  // purchase began, to tab 0.
  EXPECT_EQ(ui_.tabs()->currentTab(), 0);

  // The Orders tab shows the completed order; its details open over it.
  panel_.Script("/api/v1/user/order/fetch", R"([{"body": {"data": [{"trade_no": "T100",
      "plan": {"name": "Standard"}, "plan_id": 7, "period": "month_price", "type": 1,
      "status": 3, "total_amount": 1500, "created_at": 1700000000, "paid_at": 1700000100}]}}])");
  // The list is fetched again by hand, so the Orders tab shows the order with status 3 from the
  // new script instead of the empty list loaded at the start.
  ASSERT_TRUE(finish(shop_.screens().lists().orders().refresh())->value);
  ui_.tabs()->switchTab(3);
  ASSERT_TRUE(waitFor("Standard · Monthly"));
  screenshots(QStringLiteral("shop_orders"));
  // Opened through the page object, not by a tap; the details then appear as a property of the
  // shell, which Close empties.
  shop_.screens().ordersPage().open(QStringLiteral("T100"));
  ASSERT_TRUE(waitFor("Close"));
  screenshots(QStringLiteral("shop_order_details"));
  tapButton("Close");
  EXPECT_TRUE(shop_.orderDetails().isEmpty());
  // Closing the details must not be taken for cancelling the order.
  EXPECT_EQ(shopRequests(panel_, "/api/v1/user/order/cancel"), 0);
  // Shows that payment lines were captured at all; without it, the count of zero for the marker
  // below would also hold for an empty log.
  EXPECT_GT(log.count(QStringLiteral("pay: ")), 0);
  EXPECT_EQ(log.count(QStringLiteral("MKUI")), 0) << log.lines.join(u'\n').toStdString();
  ui_.session()->setAuthStatus(0);
}

// The payment page in both layouts and both languages: a code the checkout gave, a gateway
// that refuses, and a link whose page holds no code. Each case lists what the wide and the
// narrow window show and which buttons they offer.
TEST_F(PurchaseShellUiTest, ThePaymentPageInBothLayoutsAndLanguages) {
  ASSERT_TRUE(gatewayReady_);
  const QString gateway = QStringLiteral("http://127.0.0.1:") + QString::number(gatewayPort_);
  // One payment page to open and what it must show. `data` is the code itself when isQr is true
  // and otherwise a link to walk; `app` is empty when the pay app is not known. The lists name
  // required texts and buttons, and further ones on screen do not fail the case.
  struct Case {
    const char* name;
    const char* language;
    QString data;
    bool isQr;
    std::optional<PayApp> app;
    std::vector<const char*> wide;
    std::vector<const char*> wideButtons;
    std::vector<const char*> narrow;
    std::vector<const char*> narrowButtons;
  };
  // The code and refused cases come in both languages with the same data, so a difference between
  // them can come only from the texts. In the last case no code is found: the wide window offers
  // the link for scanning by phone, the narrow one sends the user to the browser.
  const std::vector<Case> cases = {
      {"code_en",
       "en",
       QStringLiteral("weixin://wxpay/bizpayurl?pr=Page400"),
       true,
       PayApp::wechat,
       {"Payment", "WeChat Pay · Order T400", "¥15.00",
        "Open WeChat on your phone and scan the code on the right",
        "Keep this window open after paying; it confirms and refreshes your subscription",
        "Waiting for the payment, checking every 3 seconds", "Scan with WeChat",
        "Scan inside the WeChat app, not the phone camera"},
       {"Use another method", "Cancel order"},
       {"WeChat Pay", "Order T400", "Scan to pay",
        "Scan with WeChat; it confirms here after payment.",
        "WeChat usually cannot be opened for payment from another app. Take a screenshot and use "
        "“Scan” in WeChat to read it from your album, or scan it with another phone."},
       {"Cancel order", "Copy link"}},
      {"code_zh",
       "zh",
       QStringLiteral("weixin://wxpay/bizpayurl?pr=Page400"),
       true,
       PayApp::wechat,
       {"付款", "微信支付 · 订单 T400", "打开手机微信，扫右边的二维码",
        "付完不用关窗口，这里会自动确认并刷新订阅", "等待付款结果，每 3 秒查询一次", "微信扫一扫",
        "请打开微信 App 扫码，不要用手机相机"},
       {"换一种支付方式", "取消订单"},
       {"微信支付", "订单 T400", "扫码付款", "用微信扫一扫，付完这里会自动确认。",
        "微信一般不允许从其它 App "
        "直接拉起付款，可截图后在微信「扫一扫」里从相册识别，或用另一台手机扫码"},
       {"取消订单", "复制链接"}},
      {"refused_en",
       "en",
       gateway + QStringLiteral("/p/error_json?m=MKUI2"),
       false,
       PayApp::wechat,
       {"WeChat Pay can't take payments right now",
        "The payment platform says: 通道维护中\nPick another payment method to go on; the order "
        "is kept."},
       {"Use another method", "Open in browser", "Contact support", "Cancel order"},
       {"WeChat Pay can't take payments right now"},
       {"Use another method", "Open in browser", "Contact support", "Cancel order"}},
      {"refused_zh",
       "zh",
       gateway + QStringLiteral("/p/error_json?m=MKUI2"),
       false,
       PayApp::wechat,
       {"微信支付暂时付不了", "支付平台提示：通道维护中\n换一种支付方式就能继续，订单会保留。"},
       {"换一种支付方式", "用浏览器打开", "联系客服", "取消订单"},
       {"微信支付暂时付不了"},
       {"换一种支付方式", "用浏览器打开", "联系客服", "取消订单"}},
      {"no_code_en",
       "en",
       gateway + QStringLiteral("/p/plain?m=MKUI3"),
       false,
       std::nullopt,
       {"payment page · Order T400",
        "Scan the code on the right with Alipay or WeChat on your phone and pay there",
        "Scan with your phone to pay"},
       {"Open in browser", "Use another method", "Cancel order"},
       {"Opening the payment page…",
        "Pay in your browser, then come back; it confirms automatically."},
       {"Cancel order", "Copy link"}},
  };
  panel::testing::LogLines log;
  ASSERT_TRUE(finish(session_.signIn("a@x.test", "pw"))->value);
  showWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::setUiLanguage(QString::fromLatin1(c.language));
    // The task is kept without being awaited, since it ends only when the page closes. The page's
    // model exists as soon as the call returns, which the assertion on it below depends on.
    auto paying = shop_.openPaymentPage(
        {QStringLiteral("T400"), 1500, c.data, c.isQr, std::nullopt, false, c.app});
    auto* model = qobject_cast<PaymentPageModel*>(shop_.payment());
    ASSERT_TRUE(model);
    // Until the walk has ended the page cannot know whether it has a code, a refusal or a bare
    // link, so the texts are compared only afterwards.
    ASSERT_TRUE(runUntil([&] { return !model->resolving(); }));
    // The lists are passed as pointers so the tuples do not copy them; both widths look at the
    // same open page, which therefore has to change its layout while it is up.
    for (const auto& [width, texts, buttons] : {std::tuple{1200, &c.wide, &c.wideButtons},
                                                std::tuple{420, &c.narrow, &c.narrowButtons}}) {
      view_.resize(width, 800);
      QTest::qWait(250);
      for (const char* text : *texts)
        EXPECT_TRUE(shows(text)) << width << ": " << text << " not in "
                                 << shopTexts(view_.rootObject()).join('|').toStdString();
      for (const char* label : *buttons)
        EXPECT_TRUE(shopButton(view_.rootObject(), QString::fromUtf8(label)))
            << width << ": button " << label;
      EXPECT_TRUE(view_.grabWindow().save(
          QStringLiteral(NEROVIK_SCREENSHOT_DIR "/shop_payment_") + QString::fromLatin1(c.name) +
          u'_' + QString::fromLatin1(width > 700 ? "wide" : "narrow") + ".png"));
    }
    // "Open in browser" where offered hands the gateway's link to the opener.
    if (QQuickItem* browser = shopButton(view_.rootObject(), QStringLiteral("Open in browser"))) {
      // Emptied so that the comparison sees just what this tap opened. The window is still narrow
      // here and the label English, so of the narrow lists above only the one of refused_en names
      // this button.
      opener_.opened.clear();
      tap(browser);
      EXPECT_EQ(opener_.opened, std::vector<std::string>{c.data.toStdString()});
    }
    view_.resize(1200, 800);
    // Leaves the page the way the user would, which completes the waiting task; finish() then
    // consumes it before the next case opens its own page.
    model->useAnotherMethod();
    ASSERT_TRUE(runUntil([&] { return shop_.page().isEmpty(); }));
    finish(std::move(paying));
  }
  // The fixture's links carry a marker the log never shows.
  EXPECT_GT(log.count(QStringLiteral("pay: ")), 0);
  // The bare prefix covers the markers of both links, MKUI2 and MKUI3.
  EXPECT_EQ(log.count(QStringLiteral("MKUI")), 0) << log.lines.join(u'\n').toStdString();
  shell::setUiLanguage(QStringLiteral("en"));
  ui_.session()->setAuthStatus(0);
}

// The activation page while the panel does not show the plan yet (provisioning), and while
// every refresh fails (failed, with the error's line); Retry starts again, Back to home ends it.
TEST_F(PurchaseShellUiTest, TheActivationPhasesAsTheUserSeesThem) {
  // The default account has plan_id 0, so however often the page asks, plan 7 does not show up and
  // the checks run out.
  ASSERT_TRUE(finish(session_.signIn("a@x.test", "pw"))->value);
  showWindow();
  const auto runAllChecks = [&] {
    // Starts at 1 because the first check is made at once, without a timer: a round of N checks
    // has N − 1 pauses to pass. Each pass waits for the timer first, so that no interval is
    // skipped.
    for (int check = 1; check < PaidActivationState::kChecks; ++check) {
      ASSERT_TRUE(
          runUntil([&] { return clock_.hasTimerDueIn(PaidActivationState::kPollInterval); }));
      clock_.advance(PaidActivationState::kPollInterval);
    }
  };
  // Runs until Back to home is tapped, so the task is held here and finished at the end of the
  // test.
  auto shown = shop_.showPaidActivation(QStringLiteral("month_price"), 7, QStringLiteral("T500"));
  ASSERT_TRUE(waitFor("Payment successful"));
  runAllChecks();
  ASSERT_TRUE(waitFor("Paid — your plan is being activated. Refresh in a moment."));
  // Running out of checks without an error must not be presented as an active plan.
  EXPECT_FALSE(shows("Plan active"));
  screenshots(QStringLiteral("shop_activation_provisioning"));

  // Both requests fail from here on, which turns the next round from "not there yet" into "could
  // not be refreshed".
  panel_.Script("/api/v1/user/getSubscribe", R"([{"status": 500, "body": {"message": "down"}}])");
  panel_.Script("/api/v1/user/info", R"([{"status": 500, "body": {"message": "down"}}])");
  tapButton("Retry");
  // Makes sure the new round has begun before its timers are counted.
  ASSERT_TRUE(waitFor("Refreshing subscription…"));
  runAllChecks();
  // The filter matches a part of the text, so the error after the colon is left open, while the
  // size of 1 requires that the line appears exactly once.
  ASSERT_TRUE(runUntil([&] {
    return shopTexts(view_.rootObject())
               .filter(QStringLiteral("Couldn't refresh the subscription: "))
               .size() == 1;
  })) << shopTexts(view_.rootObject()).join('|').toStdString();
  // The error line is added to the message about the paid order and does not replace it: the user
  // still reads that the payment went through.
  EXPECT_TRUE(shows("Paid — your plan is being activated. Refresh in a moment."));
  EXPECT_EQ(qobject_cast<PaidActivationModel*>(shop_.activation())->phase(), "failed");
  screenshots(QStringLiteral("shop_activation_failed"));
  ui_.theme()->setMode(QStringLiteral("dark"));
  screenshots(QStringLiteral("shop_activation_failed_dark"));
  ui_.theme()->setMode(QStringLiteral("light"));

  // Moved off tab 0, where the test has been so far, so that the switch made by Back to home can
  // be seen.
  ui_.tabs()->switchTab(2);
  tapButton("Back to home");
  ASSERT_TRUE(runUntil([&] { return shop_.page().isEmpty(); }));
  EXPECT_EQ(ui_.tabs()->currentTab(), 0);
  finish(std::move(shown));
  ui_.session()->setAuthStatus(0);
}

// A second paid order's activation page replaces the first one's: the flow that waited on the
// first page ends then (else it waits forever, its frames held), while the new page stays up
// until its own Back to home.
TEST_F(PurchaseShellUiTest, ALaterActivationEndsTheWaitOfTheOneItReplaces) {
  ASSERT_TRUE(finish(session_.signIn("a@x.test", "pw"))->value);
  showWindow();
  // Wrapped so the test can look at `finished` and `value` while the flow is still waiting,
  // instead of blocking on it as finish() would.
  auto earlier = panel::testing::start<bool>(panel::testing::completion(
      shop_.showPaidActivation(QStringLiteral("month_price"), 7, QStringLiteral("T510"))));
  ASSERT_TRUE(waitFor("Payment successful"));
  // Chosen so that a wrongly triggered Back to home for the first page would show as a jump to tab
  // 0.
  ui_.tabs()->switchTab(2);
  auto later = panel::testing::start<bool>(panel::testing::completion(
      shop_.showPaidActivation(QStringLiteral("year_price"), 7, QStringLiteral("T520"))));
  ASSERT_TRUE(runUntil([&] { return earlier->finished; }, 3000)) << "the first wait never ended";
  EXPECT_TRUE(earlier->value);
  // Gives the event loop time in which the second flow could end by mistake; checking at once
  // could pass too early.
  QTest::qWait(100);
  EXPECT_FALSE(later->finished);
  EXPECT_EQ(shop_.page(), "activation");
  EXPECT_EQ(ui_.tabs()->currentTab(), 2) << "replacing a page is no Back to home";
  tapButton("Back to home");
  ASSERT_TRUE(runUntil([&] { return later->finished; }));
  EXPECT_TRUE(shop_.page().isEmpty());
  EXPECT_EQ(ui_.tabs()->currentTab(), 0);
  // Both pages' checks sleep on the test clock between polls; woken, they find their page gone
  // and end (left asleep, their frames would outlive the test).
  for (int turn = 0; turn < 3; ++turn) {
    // The clock stands still unless it is moved, so the sleeping checks need these steps to wake;
    // the wait after each step lets them run on to their end.
    clock_.advance(std::chrono::seconds(3));
    QTest::qWait(100);
  }
  ui_.session()->setAuthStatus(0);
}

// A refused connect that is no plan refusal: its toast offers what the classifier recorded for
// the message, less what cannot be done here (switching lines where not allowed, support when
// the configuration names none); an unclassified message is a plain toast.
TEST_F(PurchaseShellUiTest, ErrorToastsOfferTheClassifiersActions) {
  ASSERT_TRUE(finish(session_.signIn("a@x.test", "pw"))->value);
  showWindow();
  using A = shell::NvErrorAction;
  // remember() records the actions under the message and returns the text that the toast is later
  // asked for; the function passed in translates nothing and gives the text back as it is.
  const QString network = shell::ErrorInfo{
      QStringLiteral("Could not connect"),
      QString(),
      {A::retry, A::switchLine,
       A::contactSupport}}.remember([](const QString& text) { return text; });
  // Not passed through remember(), so there are no recorded actions to find for it.
  const QString unknown = QStringLiteral("Something else went wrong");
  const struct {
    const char* name;
    QString message;
    bool allowSwitchLine;
    bool supportReachable;
    QStringList labels;
  } cases[] = {
      {"all allowed", network, true, true, {"Retry", "Switch line", "Contact support"}},
      {"no line switch here", network, false, true, {"Retry", "Contact support"}},
      {"no support configured", network, true, false, {"Retry", "Switch line"}},
      {"never classified", unknown, true, true, {}},
  };
  int retried = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the toast is shown, because the list of actions is put together at that moment.
    supportReachable_ = c.supportReachable;
    shop_.showActionableError(
        c.message, [&] { ++retried; }, c.allowSwitchLine);
    EXPECT_TRUE(ui_.toasts()->visible());
    EXPECT_TRUE(ui_.toasts()->error());
    // Compares the whole list, order included. Removing an action leaves the others in place:
    // without the line switch, Retry and Contact support remain.
    EXPECT_EQ(ui_.toasts()->actionLabels(), c.labels);
    QTest::qWait(100);
    for (const QString& label : c.labels)
      EXPECT_TRUE(shopButton(view_.rootObject(), label)) << label.toStdString();
  }
  // The last case has no actions, so this also shows that the labels of the toast before it were
  // cleared.
  if (!ui_.toasts()->actionLabels().isEmpty()) ADD_FAILURE() << "the last toast has actions";

  // The buttons, tapped on screen: retry runs the retry, switch line shows the Lines tab.
  supportReachable_ = true;
  shop_.showActionableError(
      network, [&] { ++retried; }, true);
  QTest::qWait(100);
  screenshots(QStringLiteral("shop_error_actions"));
  // Shown anew after the screenshots, which take more than half a second with their pauses, so the
  // tap meets a fresh toast.
  shop_.showActionableError(
      network, [&] { ++retried; }, true);
  QTest::qWait(100);
  tapButton("Retry");
  // Still only one call, although several toasts above offered Retry: showing the action does not
  // run it. The tap also closes the toast.
  EXPECT_EQ(retried, 1);
  EXPECT_FALSE(ui_.toasts()->visible());
  shop_.showActionableError(
      network, [&] { ++retried; }, true);
  QTest::qWait(100);
  tapButton("Switch line");
  // Tab 1 is the Lines tab, and the unchanged count below shows that this button ran its own
  // action and not the retry.
  EXPECT_EQ(ui_.tabs()->currentTab(), 1);
  EXPECT_EQ(retried, 1);
  ui_.session()->setAuthStatus(0);
}

// The code box as the window shows it, in both themes and both layouts, reads back to the exact
// code: a WeChat code, an Alipay link and a 300-character link.
TEST_F(PurchaseShellUiTest, TheCodeBoxReadsBackToTheExactCode) {
  // Every check here depends on the external reader, so the test is skipped as a whole, whereas
  // the purchase test leaves out just its reading part.
  if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
    GTEST_SKIP() << "zbarimg is missing (package zbar-tools)";
  ASSERT_TRUE(finish(session_.signIn("a@x.test", "pw"))->value);
  showWindow();
  QString longLink = QStringLiteral("https://pay.example.test/c?t=");
  // Each added letter depends on the length reached so far, which gives the same varied text on
  // every run: the prefix has 29 characters, 29 % 26 = 3, so the first letter is 'd', then 'e',
  // and after 'z' it starts again at 'a'.
  while (longLink.size() < 300)
    longLink += QChar(static_cast<char16_t>(u'a' + longLink.size() % 26));
  // Short and long texts give codes of different density in the same box; the long one has the
  // finest modules and is the hardest to read from the narrow window. It has no pay app.
  const struct {
    const char* name;
    QString code;
    std::optional<PayApp> app;
  } codes[] = {
      {"wechat", QStringLiteral("weixin://wxpay/bizpayurl?pr=Box600"), PayApp::wechat},
      {"alipay", QStringLiteral("https://qr.alipay.com/bax01234abcdEFGH5678"), PayApp::alipay},
      {"long", longLink, std::nullopt}};
  for (const auto& c : codes) {
    SCOPED_TRACE(c.name);
    // isQr is true, so the text is drawn as given and no gateway is needed for this test.
    auto paying = shop_.openPaymentPage(
        {QStringLiteral("T600"), 990, c.code, true, std::nullopt, false, c.app});
    ASSERT_TRUE(runUntil([&] { return shop_.page() == "payment"; }));
    for (const auto& [layout, width] : {std::pair{"wide", 1200}, std::pair{"narrow", 420}}) {
      view_.resize(width, 800);
      for (const char* theme : {"light", "dark"}) {
        ui_.theme()->setMode(QString::fromLatin1(theme));
        QTest::qWait(300);
        // Looked up again for each picture, since the other layout need not show the same item;
        // the lookup ignores visibility, hence the separate check below.
        QQuickItem* box = shopNamed(view_.rootObject(), QStringLiteral("payCodeBox"));
        ASSERT_TRUE(box);
        ASSERT_TRUE(box->isVisible());
        EXPECT_EQ(shownCode(view_, box,
                            QStringLiteral(NEROVIK_SCREENSHOT_DIR "/shop_box_") + c.name + u'_' +
                                layout + u'_' + theme + ".png"),
                  c.code)
            << layout << ' ' << theme;
      }
    }
    ui_.theme()->setMode(QStringLiteral("light"));
    view_.resize(1200, 800);
    qobject_cast<PaymentPageModel*>(shop_.payment())->useAnotherMethod();
    ASSERT_TRUE(runUntil([&] { return shop_.page().isEmpty(); }));
    finish(std::move(paying));
  }
  ui_.session()->setAuthStatus(0);
}

// A whole purchase with a coupon and a method the app splits per pay app: the bill equals the
// estimate (no question), the checkout refused with 422 is sent again without "return_url", the
// code page polls 0, 0, 3 and the activation page shows the plan active.
TEST_F(PurchaseShellUiTest, ACouponASplitMethodAndA422RetryEndActiveAfterThreeChecks) {
  // The name lists two pay apps, which the page offers as separate choices keyed by id and app,
  // such as "method_2:alipay". The shell's configured splits are empty here, so the split does not
  // come from them.
  panel_.Script("/api/v1/user/order/getPaymentMethod", R"json([{"body": {"data": [
      {"id": 2, "name": "易支付 - 支付宝/微信"}]}}])json");
  // Type 1 with value 500 takes a fixed 5.00 off: 1500 − 500 = 1000, which is the total_amount the
  // order detail below reports, so estimate and bill agree.
  panel_.Script("/api/v1/user/coupon/check", R"([{"body": {"data": {"code": "SAVE5",
      "name": "Five off", "type": 1, "value": 500}}}])");
  panel_.Script("/api/v1/user/order/save", R"([{"body": {"data": "T700"}}])");
  panel_.Script("/api/v1/user/order/detail", R"([{"body": {"data": {"trade_no": "T700",
      "plan_id": 7, "period": "month_price", "status": 0, "total_amount": 1000,
      "discount_amount": 500, "created_at": 1700000000}}}])");
  // Two answers in a row: the first attempt is refused with 422, the second gets the code.
  panel_.Script("/api/v1/user/order/checkout", R"([{"status": 422, "body": {"message": "return"}},
      {"body": {"type": 0, "data": "https://qr.alipay.com/bax0700"}}])");
  panel_.Script("/api/v1/user/order/check",
                R"([{"body": {"data": 0}}, {"body": {"data": 0}}, {"body": {"data": 3}}])");
  ASSERT_TRUE(finish(session_.signIn("a@x.test", "pw"))->value);
  ASSERT_TRUE(finish(shop_.screens().lists().plans().refresh())->value);
  showWindow();

  ui_.tabs()->switchTab(2);
  ASSERT_TRUE(waitFor("Standard"));
  tapButton("Buy");
  ASSERT_TRUE(waitFor("Buy Standard"));
  tapButton("Place order");
  ASSERT_TRUE(waitFor("Confirm order"));
  // The methods arrive from the panel after the page is up, so they are waited for apart from its
  // title.
  ASSERT_TRUE(runUntil([&] { return shopNamed(view_.rootObject(), "method_2:alipay"); }));

  auto* checkout = qobject_cast<CheckoutPageModel*>(shop_.checkout());
  ASSERT_TRUE(checkout);
  // The coupon text goes in through the model; applying it is a real tap and makes the panel check
  // it.
  checkout->editCoupon(QStringLiteral("SAVE5"));
  tapButton("Apply");
  ASSERT_TRUE(waitFor("Used"));
  EXPECT_TRUE(shows("Coupon SAVE5 · Five off"));
  EXPECT_TRUE(shows("-¥5.00"));
  EXPECT_TRUE(shows("¥10.00"));
  QQuickItem* remove = shopNamed(view_.rootObject(), QStringLiteral("removeCoupon"));
  ASSERT_TRUE(remove);
  EXPECT_TRUE(remove->isVisible());
  screenshots(QStringLiteral("shop_checkout_coupon"));
  tapButton("Pay");

  ASSERT_TRUE(runUntil([&] { return shop_.page() == "payment"; }));
  // The bill question appears only when the panel's amount differs from the estimate, which it
  // does not here.
  EXPECT_FALSE(shows("Confirm bill"));
  ASSERT_TRUE(waitFor("Scan with Alipay"));
  std::vector<nlohmann::json> checkouts;
  for (const auto& request : nlohmann::json::parse(panel_.Requests()))
    if (request["path"] == "/api/v1/user/order/checkout")
      checkouts.push_back(nlohmann::json::parse(std::string(request["body"])));
  // Exactly two: the refused attempt and one repeat. The address in the first is the site base
  // followed by "/#/orders/" and the trade number.
  ASSERT_EQ(checkouts.size(), 2u);
  EXPECT_EQ(checkouts[0].value("return_url", ""), "https://shop.example/#/orders/T700");
  EXPECT_FALSE(checkouts[1].contains("return_url"));
  // The panel is sent its own id 2; the pay app in the choice's key is the app's addition and does
  // not appear here.
  EXPECT_EQ(checkouts[1].value("method", 0), 2);

  // In place before the third poll, whose answer 3 opens the activation page at once.
  panel_.Script("/api/v1/user/getSubscribe", R"([{"body": {"data": {"plan_id": 7,
      "email": "a@x.test", "plan": {"id": 7, "name": "Standard"},
      "expired_at": 1800000000, "transfer_enable": 214748364800}}}])");
  for (int poll = 0; poll < 3; ++poll) {
    ASSERT_TRUE(runUntil([&] { return clock_.hasTimerDueIn(std::chrono::seconds(3)); }));
    clock_.advance(std::chrono::seconds(3));
    // Each tick's answer is in before the next tick, which would otherwise be skipped.
    ASSERT_TRUE(runUntil([&] {
      // Becomes null once the page is closed, as the third poll does; that counts as answered,
      // since there is no model left to ask.
      auto* page = qobject_cast<PaymentPageModel*>(shop_.payment());
      return !page || (shopRequests(panel_, "/api/v1/user/order/check") == poll + 1 &&
                       !page->state().checking());
    }));
    // After the first and second answer, both 0, the page must still be open; the third closes it
    // and is checked by the activation text instead.
    if (poll < 2) {
      EXPECT_EQ(shop_.page(), "payment") << poll;
    }
  }
  ASSERT_TRUE(waitFor("Standard plan is active"));
  // Three polls of the code page, then the activation's first check.
  EXPECT_EQ(shopRequests(panel_, "/api/v1/user/order/check"), 4);
  // Back to home ends the purchase flow, which waits for it until then.
  tapButton("Back to home");
  ASSERT_TRUE(runUntil([&] { return shop_.page().isEmpty(); }));
  ui_.session()->setAuthStatus(0);
}

// The code page on screen closes as the panel's status says: 2 (cancelled) and 4 (credited)
// as not paid; coming back to the app polls once at once, and a second return meanwhile sends
// nothing.
TEST_F(PurchaseShellUiTest, ThePolledStatusAndResumesOnTheCodePage) {
  ASSERT_TRUE(finish(session_.signIn("a@x.test", "pw"))->value);
  showWindow();
  // The same order and code each time, so the rounds differ in the panel's answer alone.
  const auto open = [&] {
    return shop_.openPaymentPage({QStringLiteral("T800"), 1500,
                                  QStringLiteral("weixin://wxpay/bizpayurl?pr=Page800"), true,
                                  std::nullopt, false, PayApp::wechat});
  };
  // Neither status may be reported as paid, or the caller would go on to activate a plan for an
  // order that did not bring one.
  for (const int status : {2, 4}) {
    SCOPED_TRACE(status);
    panel_.Script("/api/v1/user/order/check",
                  R"([{"body": {"data": )" + std::to_string(status) + "}}]");
    auto paying = open();
    ASSERT_TRUE(waitFor("Scan with WeChat"));
    ASSERT_TRUE(runUntil([&] { return clock_.hasTimerDueIn(std::chrono::seconds(3)); }));
    clock_.advance(std::chrono::seconds(3));
    ASSERT_TRUE(runUntil([&] { return shop_.page().isEmpty(); }));
    const auto result = finish(std::move(paying));
    // Two levels: the outer optional says that the task ended with a result, the inner one is the
    // page's answer, where false means closed without payment.
    ASSERT_TRUE(result->value);
    EXPECT_EQ(*result->value, std::optional<bool>(false));
  }

  // The half second keeps the first answer outstanding while the second return arrives.
  panel_.Script("/api/v1/user/order/check", R"([{"delay": 0.5, "body": {"data": 0}}])");
  // The rounds above have already polled, so the new requests are counted from here.
  const int before = shopRequests(panel_, "/api/v1/user/order/check");
  auto paying = open();
  ASSERT_TRUE(waitFor("Scan with WeChat"));
  // Coming back is the application turning active, as the system reports it.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  ASSERT_TRUE(
      runUntil([&] { return shopRequests(panel_, "/api/v1/user/order/check") == before + 1; }));
  // Longer than the 0.5 second delay, so a second poll that had merely been queued behind the
  // first would have been sent by now. The test clock stands still, so the regular poll adds none.
  QTest::qWait(800);
  EXPECT_EQ(shopRequests(panel_, "/api/v1/user/order/check"), before + 1);
  // Status 0 means unpaid, so the answer leaves the page open.
  EXPECT_EQ(shop_.page(), "payment");
  qobject_cast<PaymentPageModel*>(shop_.payment())->useAnotherMethod();
  finish(std::move(paying));
  ui_.session()->setAuthStatus(0);
}

// The confirm-order page in Chinese, wide and narrow: the narrow Pay button carries the amount.
TEST_F(PurchaseShellUiTest, TheConfirmOrderPageInChinese) {
  ASSERT_TRUE(finish(session_.signIn("a@x.test", "pw"))->value);
  ASSERT_TRUE(finish(shop_.screens().lists().plans().refresh())->value);
  showWindow();
  shell::setUiLanguage(QStringLiteral("zh"));
  const panel::Plan plan = shop_.screens().lists().plans().shown()->front();
  // Opens the page directly with the monthly period at 1500 cents and leaves the other parts of
  // the choice empty, so the buy dialog is not needed here.
  shop_.openCheckout(plan, PurchaseChoice{{panel::PlanPeriod::monthPrice, 1500}, {}, {}});
  ASSERT_TRUE(waitFor("确认订单"));
  ASSERT_TRUE(waitFor("WeChat"));
  for (const char* text : {"Standard套餐", "流量", "每月 200 GB", "生效", "付款后生效", "小计",
                           "合计", "应付", "支付方式", "付款后订阅会自动刷新，不用重新导入。"})
    EXPECT_TRUE(shows(text)) << text;
  EXPECT_TRUE(shopButton(view_.rootObject(), QStringLiteral("去付款")));
  EXPECT_TRUE(shopButton(view_.rootObject(), QStringLiteral("使用")));
  screenshots(QStringLiteral("shop_checkout_zh"));
  view_.resize(420, 800);
  QTest::qWait(250);
  // The amount is part of the label, after two spaces; the wide layout's button reads "去付款" alone,
  // which is why the label is looked up again after the resize.
  EXPECT_TRUE(shopButton(view_.rootObject(), QStringLiteral("去付款  ¥15.00")));
  view_.resize(1200, 800);
  qobject_cast<CheckoutPageModel*>(shop_.checkout())->close();
  // Back to English before the fixture ends; the page was closed first.
  shell::setUiLanguage(QStringLiteral("en"));
  ui_.session()->setAuthStatus(0);
}

// Pays from the Orders tab, where no confirm-order page lies underneath: leaving the payment page
// therefore ends with no page at all. The order has status 0 and is the one entry in the list, so
// there is one "Continue to pay" to tap.
TEST_F(PurchaseShellUiTest, APendingOrderPaidThroughTheMethodSheetThenCancelledOnItsPage) {
  panel_.Script("/api/v1/user/order/fetch", R"([{"body": {"data": [{"trade_no": "T200",
      "plan": {"name": "Standard"}, "plan_id": 7, "period": "month_price", "type": 1,
      "status": 0, "total_amount": 1500, "created_at": 1700000000}]}}])");
  panel_.Script("/api/v1/user/order/checkout",
                R"([{"body": {"type": 0, "data": "weixin://wxpay/bizpayurl?pr=Shop200"}}])");
  panel_.Script("/api/v1/user/order/cancel", R"([{"body": {"data": true}}])");
  ASSERT_TRUE(finish(session_.signIn("a@x.test", "pw"))->value);
  ASSERT_TRUE(finish(shop_.screens().lists().orders().refresh())->value);
  showWindow();

  ui_.tabs()->switchTab(3);
  ASSERT_TRUE(waitFor("Pending payment"));
  tapButton("Continue to pay");
  ASSERT_TRUE(waitFor("Payment method"));
  screenshots(QStringLiteral("shop_method_sheet"));
  // The sheet names its rows apart from those of the confirm-order page, with the same panel id at
  // the end.
  tap(shopNamed(view_.rootObject(), QStringLiteral("sheetMethod_3")));
  ASSERT_TRUE(runUntil([&] { return shop_.page() == "payment"; }));
  EXPECT_TRUE(shop_.methodSheet().isEmpty());

  // Cancelling on the payment page asks first; the order is cancelled only once confirmed.
  tapButton("Cancel order");
  ASSERT_TRUE(waitFor("Cancel this unpaid order?"));
  screenshots(QStringLiteral("shop_cancel_question"));
  // The first tap has only asked; nothing may reach the panel before the answer.
  EXPECT_EQ(shopRequests(panel_, "/api/v1/user/order/cancel"), 0);
  tapButton("Cancel order");  // the question's button, over the page
  // Confirming sends one cancel request, closes the page and clears the question.
  ASSERT_TRUE(runUntil([&] { return shop_.page().isEmpty(); }));
  EXPECT_EQ(shopRequests(panel_, "/api/v1/user/order/cancel"), 1);
  EXPECT_TRUE(shop_.question().isEmpty());
  ui_.session()->setAuthStatus(0);
}

// The same kind of refusal leads to different offers depending on the subscription the session
// holds, so the test changes that between its two halves.
TEST_F(PurchaseShellUiTest, APlanRefusalOffersBuyWithoutAPlanAndRenewWithOne) {
  ASSERT_TRUE(finish(session_.signIn("a@x.test", "pw"))->value);
  ASSERT_TRUE(finish(shop_.screens().lists().plans().refresh())->value);
  showWindow();

  shop_.screens().gate().showErrorWithAction(
      QStringLiteral("No active plan, please buy one first"));
  EXPECT_EQ(ui_.toasts()->actionLabel(), "Buy");
  ui_.toasts()->runAction();
  EXPECT_EQ(ui_.tabs()->currentTab(), 2);
  // Without a plan there is nothing to renew, so the action stops at the Plans tab and leaves the
  // choice to the user.
  EXPECT_EQ(shop_.buyDialog(), nullptr);

  // An expiry in the past for plan 7: the account has a plan now, though an ended one.
  panel_.Script("/api/v1/user/getSubscribe", R"([{"body": {"data": {"plan_id": 7,
      "email": "a@x.test", "expired_at": 1600000000, "transfer_enable": 214748364800}}}])");
  finish(session_.refresh(/*silent=*/true));
  ASSERT_EQ(session_.state().subscription->planId, 7);
  // Back to tab 0, so that the second action's switch to the Plans tab is seen afresh.
  ui_.tabs()->switchTab(0);
  shop_.screens().gate().showErrorWithAction(
      QStringLiteral("Your plan has expired, please renew first"));
  EXPECT_EQ(ui_.toasts()->actionLabel(), "Renew");
  ui_.toasts()->runAction();
  // Renew goes one step further than Buy: it opens the dialog for the plan the account holds,
  // found by its id 7 in the loaded list.
  ASSERT_TRUE(waitFor("Buy Standard"));
  EXPECT_EQ(ui_.tabs()->currentTab(), 2);
  tapButton("Place order");
  ASSERT_TRUE(waitFor("Confirm order"));
  ui_.session()->setAuthStatus(0);
}

// Back on the confirm-order page after leaving the Alipay code, the user pays with WeChat: the
// window asks before switching the method of the started order, unless the panel reports the
// order paid meanwhile, which ends on the activation page unasked and checks out nothing more.
TEST_F(PurchaseShellUiTest, AnotherMethodForTheStartedOrderAsksFirstUnlessItWasPaidMeanwhile) {
  panel_.Script("/api/v1/user/order/getPaymentMethod", R"([{"body": {"data": [
      {"id": 1, "name": "Alipay", "payment": "A"}, {"id": 3, "name": "WeChat", "payment": "W"}]}}])");
  ASSERT_TRUE(finish(session_.signIn("a@x.test", "pw"))->value);
  ASSERT_TRUE(finish(shop_.screens().lists().plans().refresh())->value);
  showWindow();
  for (const bool paidMeanwhile : {false, true}) {
    SCOPED_TRACE(paidMeanwhile ? "paid meanwhile" : "unpaid");
    const std::string tradeNo = paidMeanwhile ? "T901" : "T900";
    panel_.Script("/api/v1/user/order/save", R"([{"body": {"data": ")" + tradeNo + R"("}}])");
    panel_.Script("/api/v1/user/order/detail", R"([{"body": {"data": {"trade_no": ")" + tradeNo +
                                                   R"(", "plan_id": 7, "period": "month_price",
        "status": 0, "total_amount": 1500, "created_at": 1700000000}}}])");
    // Replaced in each round, so the first checkout gets the Alipay code again. The second answer
    // is used up only in the unpaid round.
    panel_.Script("/api/v1/user/order/checkout",
                  R"([{"body": {"type": 0, "data": "https://qr.alipay.com/bax0900"}},
                      {"body": {"type": 0, "data": "weixin://wxpay/bizpayurl?pr=Shop900"}}])");
    panel_.Script("/api/v1/user/order/check", R"([{"body": {"data": 0}}])");
    // The count goes on through both rounds, so each compares with its own start.
    const int checkoutsBefore = shopRequests(panel_, "/api/v1/user/order/checkout");
    ui_.tabs()->switchTab(2);
    ASSERT_TRUE(waitFor("Standard"));
    tapButton("Buy");
    ASSERT_TRUE(waitFor("Buy Standard"));
    tapButton("Place order");
    ASSERT_TRUE(waitFor("Confirm order"));
    ASSERT_TRUE(runUntil([&] { return shopNamed(view_.rootObject(), "method_1"); }));
    tap(shopNamed(view_.rootObject(), QStringLiteral("method_1")));
    tapButton("Pay");
    ASSERT_TRUE(waitFor("Scan with Alipay"));
    // The page closes but the order stays open, which is what makes the next Pay a change of
    // method and not a new purchase.
    tapButton("Use another method");
    ASSERT_TRUE(runUntil([&] { return shop_.page() == "checkout"; }));

    if (paidMeanwhile) {
      // The order turns paid after the code page has closed and before the next Pay, so the page's
      // own polling cannot have noticed it.
      panel_.Script("/api/v1/user/order/check", R"([{"body": {"data": 3}}])");
    }
    tap(shopNamed(view_.rootObject(), QStringLiteral("method_3")));
    tapButton("Pay");
    if (paidMeanwhile) {
      ASSERT_TRUE(runUntil([&] { return shop_.page() == "activation"; }));
      EXPECT_TRUE(shop_.question().isEmpty());
      EXPECT_FALSE(shows("Switch payment method"));
      // Still the one checkout for Alipay: a second one for a paid order could lead the user to
      // pay twice.
      EXPECT_EQ(shopRequests(panel_, "/api/v1/user/order/checkout"), checkoutsBefore + 1);
      tapButton("Back to home");
      ASSERT_TRUE(runUntil([&] { return shop_.page().isEmpty(); }));
      continue;
    }
    ASSERT_TRUE(waitFor("Switch payment method"));
    EXPECT_TRUE(
        shows("Payment method switched: do not scan the previous QR code. If you already "
              "paid with it, wait for the payment to arrive and do not pay again."));
    screenshots(QStringLiteral("shop_switch_question"));
    // The question is open but unanswered, and the request for the new method has not been sent.
    EXPECT_EQ(shopRequests(panel_, "/api/v1/user/order/checkout"), checkoutsBefore + 1);
    tapButton("Switch");
    ASSERT_TRUE(waitFor("Scan with WeChat"));
    EXPECT_EQ(shopRequests(panel_, "/api/v1/user/order/checkout"), checkoutsBefore + 2);
    // Returns to the confirm-order page, since the payment was started from there; that page has
    // to be closed as well before the next round can begin on the Plans tab.
    qobject_cast<PaymentPageModel*>(shop_.payment())->useAnotherMethod();
    ASSERT_TRUE(runUntil([&] { return shop_.page() == "checkout"; }));
    qobject_cast<CheckoutPageModel*>(shop_.checkout())->close();
    ASSERT_TRUE(runUntil([&] { return shop_.page().isEmpty(); }));
  }
  ui_.session()->setAuthStatus(0);
}

// The order comes back as 1501 cents against an estimate of 1500, so even one cent makes the shell
// ask. The method's checkout then gives a link that is to be paid in the browser.
TEST_F(PurchaseShellUiTest, ABillOneCentOffIsConfirmedAndACryptoMethodPaysInTheBrowser) {
  panel_.Script("/api/v1/user/order/getPaymentMethod", R"([{"body": {"data": [
      {"id": 5, "name": "USDT TRC20", "payment": "CryptoPay"}]}}])");
  panel_.Script("/api/v1/user/order/save", R"([{"body": {"data": "T300"}}])");
  panel_.Script("/api/v1/user/order/detail", R"([{"body": {"data": {"trade_no": "T300",
      "plan_id": 7, "period": "month_price", "status": 0, "total_amount": 1501,
      "created_at": 1700000000}}}])");
  panel_.Script("/api/v1/user/order/checkout",
                R"([{"body": {"type": 1, "data": "https://pay.example.test/usdt/T300"}}])");
  ASSERT_TRUE(finish(session_.signIn("a@x.test", "pw"))->value);
  ASSERT_TRUE(finish(shop_.screens().lists().plans().refresh())->value);
  showWindow();

  ui_.tabs()->switchTab(2);
  ASSERT_TRUE(waitFor("Standard"));
  tapButton("Buy");
  ASSERT_TRUE(waitFor("Buy Standard"));
  tapButton("Place order");
  // Waits for the method itself. It is the panel's only one and already chosen, so Pay can follow
  // without a tap on it.
  ASSERT_TRUE(waitFor("USDT TRC20"));
  tapButton("Pay");

  // The panel settled one cent more than the estimate: the bill is asked for first.
  ASSERT_TRUE(waitFor("Confirm bill"));
  EXPECT_TRUE(shows("¥15.01"));
  screenshots(QStringLiteral("shop_bill"));
  // Asking comes before the checkout, so a user who declines the amount has not started a payment.
  EXPECT_EQ(shopRequests(panel_, "/api/v1/user/order/checkout"), 0);
  tapButton("Confirm payment");

  // The first test's checkout also answered with type 1 but led to a code page; here the crypto
  // method leads to the browser page instead.
  ASSERT_TRUE(runUntil([&] { return shop_.page() == "browser"; }));
  ASSERT_TRUE(waitFor("Pay in the browser"));
  screenshots(QStringLiteral("shop_browser_page"));
  tapButton("Pay in the browser");
  // Exactly one address, the checkout's link unchanged: nothing was opened before the tap.
  EXPECT_EQ(opener_.opened, std::vector<std::string>{"https://pay.example.test/usdt/T300"});
  // The button's new label shows that the page has noted the launch and lets the user open the
  // link a second time.
  ASSERT_TRUE(waitFor("Open the browser again"));
  tapButton("Use another method");
  ASSERT_TRUE(runUntil([&] { return shop_.page() == "checkout"; }));
  ui_.session()->setAuthStatus(0);
}

}  // namespace
}  // namespace nerovik::purchase
