// The payment page against the fake panel on the test clock: how the order's statuses close it,
// resumes, resolving the gateway link and switching apps, cancelling; and which page a
// checkout opens.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <deque>
#include <nlohmann/json.hpp>

#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "app/screens/purchase/browser_pay_page_state.h"
#include "app/screens/purchase/pay_log.h"
#include "app/screens/purchase/payment_page_state.h"
#include "app/screens/purchase/payment_start.h"
#include "app/screens/purchase/recording_host.h"
#include "app/shell/ui_language.h"
#include "app/storage/credential_store.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"

namespace nerovik::purchase {
namespace {

using panel::testing::finish;
using panel::testing::runUntil;
using PlainJson = nlohmann::json;

// The base is handed out anew on request, which lets a test point the client elsewhere in the
// middle of a run. No further base is offered, so an unreachable panel shows up as an error
// instead of a move to another address.
class PayPageBase final : public panel::ApiBaseSource {
 public:
  QString base;
  QCoro::Task<QString> currentApiBase() override { co_return QString(base); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

// Answers resolutions as scripted and records what was asked.
class ScriptedResolver final : public PaymentLinkResolver {
 public:
  // Returned whole and in this order, whatever app is preferred.
  std::vector<AppResolution> all;
  std::map<PayApp, PageResolution> perApp;
  // Both methods append here, one entry a call, so an empty list proves that nothing was resolved.
  std::vector<std::optional<PayApp>> asked;

  QCoro::Task<std::vector<AppResolution>> resolveAll(QString,
                                                     std::optional<PayApp> preferred) override {
    asked.push_back(preferred);
    co_return all;
  }
  QCoro::Task<PageResolution> resolveFor(QString, std::optional<PayApp> app) override {
    asked.push_back(app);
    // Looking the app up first keeps the index operator from adding an empty entry. An app without
    // a script gets a default resolution, with neither a code nor a message.
    co_return app&& perApp.count(*app) ? perApp[*app] : PageResolution{};
  }
};

constexpr const char* kStatusPath = "/api/v1/user/order/check";

class PaymentPageE2E : public ::testing::Test {
 protected:
  PaymentPageE2E() : app_(argc_, argv_) {
    shell::setUiLanguage(QStringLiteral("en"));
    base_.base = QString::fromStdString(panel_.BaseUrl());
    client_.setAuthData(QStringLiteral("Bearer t"));
  }
  // The log sink and the language outlive a test, so both are put back. Settling the loop lets
  // outstanding events run while the members they may use still exist.
  ~PaymentPageE2E() override {
    setPayLogSink({});
    shell::setUiLanguage(QStringLiteral("zh"));
    runtime::settleEventLoop();
  }

  // The opener reports success and notes the address. Results are appended rather than
  // overwritten, so a page that closes twice shows up as two entries. The page is already started
  // when it is returned.
  std::unique_ptr<PaymentPageState> openPage(PaymentPageParams params) {
    auto page = std::make_unique<PaymentPageState>(
        std::move(params), client_, host_, resolver_,
        [this](const QUrl& url) {
          opened_.push_back(url.toString());
          return true;
        },
        [this](std::optional<bool> result) { results_.push_back(result); });
    page->start();
    return page;
  }
  // A web link makes the page resolve it. Tests that want to skip resolving pass a weixin code and
  // set isQr.
  static PaymentPageParams linkParams(QString link = QStringLiteral("https://gw.example/pay")) {
    PaymentPageParams params;
    params.tradeNo = QStringLiteral("T1");
    params.amountCents = 1650;
    params.data = std::move(link);
    return params;
  }
  // Counts the status requests the panel has received since its last reset, so it measures what
  // was really sent and not what the page believes.
  size_t checks() {
    size_t n = 0;
    for (const auto& request : PlainJson::parse(panel_.Requests()))
      n += request["path"] == kStatusPath ? 1 : 0;
    return n;
  }
  // One poll tick: the clock moves 3 s and the check's answer arrives.
  void tick() {
    // Taken before the clock moves, since the request can arrive as soon as the loop runs.
    const size_t before = checks();
    clock_.advance(runtime::Millis(3000));
    runUntil([&] { return checks() > before; }, 3000);
    runtime::settleEventLoop();
    // The panel counts a request before the page has handled the answer. Without this second wait,
    // an assertion could look at the page too early.
    runUntil([&] { return !page_ || !page_->checking(); }, 3000);
  }

  // The application object keeps referring to the argument count and array, so they are declared
  // before it and live as long as it does.
  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  runtime::ManualClock clock_;
  // The order matters from here on: the preferences need the directory's path, the credentials
  // need the preferences and the secrets, and the client needs the base and the credentials.
  QTemporaryDir home_;
  storage::PreferencesStore preferences_{home_.path()};
  platform::secretstore::FakeSecretStore secrets_;
  storage::CredentialStore credentials_{preferences_, secrets_};
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT};
  PayPageBase base_;
  panel::PanelClient client_{base_, credentials_, [] { return QStringLiteral("agent"); }};
  testing::RecordingHost host_;
  ScriptedResolver resolver_;
  std::vector<QString> opened_;
  std::vector<std::optional<bool>> results_;
  // Declared last and so destroyed first, while the client, host, resolver and lists the page
  // refers to still exist.
  std::unique_ptr<PaymentPageState> page_;
};

// Statuses 1 and 3 close the page as paid, 2 and 4 as not paid, and a 401 also closes it as not
// paid. A 500 and the unknown status 7 leave it open for the next poll.
TEST_F(PaymentPageE2E, ThePolledStatusClosesThePageOnceAsPaidOrNot) {
  const struct {
    std::string answers;
    int ticks;
    std::optional<bool> result;
  } cases[] = {
      {R"([{"body": {"data": 0}}, {"body": {"data": 0}}, {"body": {"data": 3}}])", 3, true},
      {R"([{"body": {"data": 1}}])", 1, true},
      {R"([{"body": {"data": 2}}])", 1, false},
      {R"([{"body": {"data": 4}}])", 1, false},
      {R"([{"status": 401, "body": {"message": "signed out"}}])", 1, false},
      // A failing panel and an unknown status keep the page polling.
      {R"([{"status": 500, "body": {"message": "busy"}}, {"body": {"data": 7}},
           {"body": {"data": 3}}])",
       3, true},
  };
  for (const auto& c : cases) {
    // Empties the request count, so the comparison with the row's ticks starts from zero.
    panel_.Reset();
    results_.clear();
    panel_.Script(kStatusPath, c.answers);
    PaymentPageParams params = linkParams(QStringLiteral("weixin://wxpay/bizpayurl?pr=x"));
    params.isQr = true;
    page_ = openPage(params);
    for (int i = 0; i < c.ticks; ++i) {
      // Checked ahead of the ticks, so a page that closes one answer too early fails here.
      EXPECT_TRUE(results_.empty()) << c.answers << " tick " << i;
      tick();
    }
    ASSERT_EQ(results_.size(), 1u) << c.answers;
    EXPECT_EQ(results_[0], c.result) << c.answers;
    EXPECT_TRUE(page_->finished());
    // Closed once: later ticks ask nothing.
    const size_t asked = checks();
    // Three poll intervals at once, enough for a timer still running to show itself.
    clock_.advance(runtime::Millis(9000));
    runtime::settleEventLoop();
    EXPECT_EQ(checks(), asked);
    // One check a tick, which also means that opening the page sends none by itself.
    EXPECT_EQ(static_cast<int>(asked), c.ticks);
    EXPECT_TRUE(resolver_.asked.empty());  // a code is shown as it is
    page_.reset();
  }
}

TEST_F(PaymentPageE2E, AResumeChecksOnceAndASecondResumeMeanwhileSendsNothing) {
  // The delay keeps the first check under way while the second resume arrives.
  panel_.Script(kStatusPath, R"([{"delay": 0.3, "body": {"data": 0}}, {"body": {"data": 3}}])");
  PaymentPageParams params = linkParams(QStringLiteral("weixin://wxpay/bizpayurl?pr=x"));
  params.isQr = true;
  page_ = openPage(params);
  page_->resumed();
  page_->resumed();
  ASSERT_TRUE(runUntil([&] { return !page_->checking(); }));
  EXPECT_EQ(checks(), 1u);
  EXPECT_TRUE(results_.empty());
  // With the first check finished, a resume asks again. The clock has not moved, so this request
  // comes from the resume and not from the poll.
  page_->resumed();
  ASSERT_TRUE(runUntil([&] { return !results_.empty(); }));
  EXPECT_EQ(results_[0], true);
  EXPECT_EQ(checks(), 2u);
}

TEST_F(PaymentPageE2E, TheFirstCodeFoundIsShownAndASwitchFetchesTheOtherApp) {
  panel_.Script(kStatusPath, R"([{"body": {"data": 0}}])");
  PageResolution alipay;
  alipay.code = QStringLiteral("https://qr.alipay.com/abc12345");
  alipay.offers = {PayApp::alipay, PayApp::wechat};
  alipay.app = PayApp::alipay;
  // Both apps come back with a code, but the page shows the first in the list. This second code
  // has its own text so that it could be told apart if it turned up.
  PageResolution later;
  later.code = QStringLiteral("weixin://wxpay/bizpayurl?pr=late");
  resolver_.all = {{PayApp::alipay, alipay}, {PayApp::wechat, later}};
  // Differs from the code found at the start, which proves that the switch asks the resolver again
  // instead of using the earlier answer.
  PageResolution wechat;
  wechat.code = QStringLiteral("weixin://wxpay/bizpayurl?pr=wx");
  resolver_.perApp[PayApp::wechat] = wechat;
  // Without an app in the parameters the page resolves for all apps at once.
  page_ = openPage(linkParams());
  ASSERT_TRUE(runUntil([&] { return !page_->resolving(); }));
  EXPECT_EQ(page_->codes(), (std::map<PayApp, QString>{{PayApp::alipay, *alipay.code}}));
  EXPECT_EQ(page_->payLabel(), "Alipay");
  EXPECT_EQ(page_->alternativeApps(), std::vector<PayApp>{PayApp::wechat});
  EXPECT_FALSE(page_->showSwitchWarning());

  host_.confirmAnswers = {true};
  ASSERT_TRUE(finish(page_->switchApp(PayApp::wechat))->value);
  ASSERT_EQ(host_.confirmations.size(), 1u);
  EXPECT_EQ(host_.confirmations[0].icon, "payments");
  // The new code replaces the old one instead of joining it in the map.
  EXPECT_EQ(page_->codes(), (std::map<PayApp, QString>{{PayApp::wechat, *wechat.code}}));
  EXPECT_EQ(page_->appName(), "WeChat");
  // The WeChat resolution lists no offers, so the choice of Alipay comes from what the first
  // resolution found.
  EXPECT_EQ(page_->alternativeApps(), std::vector<PayApp>{PayApp::alipay});
  EXPECT_TRUE(page_->showSwitchWarning());
  EXPECT_FALSE(page_->switching());
  EXPECT_TRUE(results_.empty());

  // Paid by the time of the next switch: closes as paid without asking.
  panel_.Script(kStatusPath, R"([{"body": {"data": 1}}])");
  ASSERT_TRUE(finish(page_->switchApp(PayApp::alipay))->value);
  // Still the single confirmation of the first switch: the status is asked before the user is.
  EXPECT_EQ(host_.confirmations.size(), 1u);
  EXPECT_EQ(results_, (std::vector<std::optional<bool>>{true}));
}

// With an app given, the resolver is asked once and for that app alone. A refusal is no code, so
// the page shows the message and currentCode falls back to the gateway link, which the browser
// button then opens.
TEST_F(PaymentPageE2E, AGatewayRefusalIsShownUntilACodeIsFound) {
  PageResolution refused;
  refused.message = QStringLiteral("channel closed");
  resolver_.perApp[PayApp::alipay] = refused;
  PaymentPageParams params = linkParams();
  params.app = PayApp::alipay;
  params.methodName = QStringLiteral("Pay");
  page_ = openPage(params);
  ASSERT_TRUE(runUntil([&] { return !page_->resolving(); }));
  EXPECT_EQ(resolver_.asked, (std::vector<std::optional<PayApp>>{PayApp::alipay}));
  EXPECT_EQ(page_->refusalMessage(), "channel closed");
  EXPECT_FALSE(page_->hasCode());
  EXPECT_EQ(page_->currentCode(), "https://gw.example/pay");
  ASSERT_TRUE(finish(page_->openInBrowser())->value);
  EXPECT_EQ(opened_, std::vector<QString>{"https://gw.example/pay"});
  EXPECT_EQ(host_.toasts.back(),
            "Opened in your browser; this page updates automatically after payment");
}

TEST_F(PaymentPageE2E, AFailedCancelLeavesThePageUsable) {
  panel_.Script(kStatusPath, R"([{"body": {"data": 0}}])");
  page_ = openPage(linkParams(QStringLiteral("weixin://x")));
  // The panel cannot be reached: the panel client's text, and the page stays.
  base_.base = QStringLiteral("http://127.0.0.1:1");
  host_.confirmAnswers = {true};
  // The call itself completes; the failure is reported through a toast and not through its result.
  ASSERT_TRUE(finish(page_->cancelOrder())->value);
  ASSERT_EQ(host_.errorToasts.size(), 1u);
  // Compared by its beginning, since the rest of the text may carry details of the failure.
  EXPECT_TRUE(host_.errorToasts[0].startsWith("Cannot reach the server"))
      << host_.errorToasts[0].toStdString();
  // The flag has to fall after a failure, or the later attempt in this test would be ignored.
  EXPECT_FALSE(page_->cancelling());
  EXPECT_TRUE(results_.empty());

  base_.base = QString::fromStdString(panel_.BaseUrl());
  panel_.Script("/api/v1/user/order/cancel", R"([{"delay": 0.3, "body": {"data": true}}])");
  // Two answers are ready although one is needed, so a second dialog would be answered and counted
  // instead of stalling the test.
  host_.confirmAnswers = {true, true};
  // Started without waiting for its end, which leaves room for the second call while the first is
  // still running.
  auto first = panel::testing::start<bool>(panel::testing::completion(page_->cancelOrder()));
  ASSERT_TRUE(runUntil([&] { return page_->cancelling(); }));
  ASSERT_TRUE(finish(page_->cancelOrder())->value);  // ignored while the first runs
  ASSERT_TRUE(runUntil([&] { return first->finished; }));
  // One from the failed attempt and one from the first call here; the ignored call did not get as
  // far as asking.
  EXPECT_EQ(host_.confirmations.size(), 2u);
  EXPECT_EQ(results_, (std::vector<std::optional<bool>>{false}));
}

// The link comes with blanks around it and is opened trimmed. The first check comes from the
// clock, the second from the resume, and status 3 then closes the page as paid.
TEST_F(PaymentPageE2E, TheBrowserPageOpensItsLinkAndClosesWithTheOrder) {
  panel_.Script(kStatusPath, R"([{"body": {"data": 0}}, {"body": {"data": 3}}])");
  std::vector<QString> opened;
  std::vector<std::optional<bool>> results;
  // The callbacks write to the lists of this test and not to the fixture's, so both pages opened
  // here share them.
  const auto open = [&](QString link) {
    return std::make_unique<BrowserPayPageState>(
        QStringLiteral("C1"), 1650, link, QStringLiteral("USDT"), client_, host_,
        [&](const QUrl& url) {
          opened.push_back(url.toString());
          return true;
        },
        [&](std::optional<bool> result) { results.push_back(result); });
  };
  auto page = open(QStringLiteral(" https://crypto.example/i/1 "));
  page->start();
  EXPECT_TRUE(page->hasPayLink());
  EXPECT_EQ(page->amountText(), "¥16.50");
  EXPECT_EQ(page->mainButtonLabel(), "Pay in the browser");
  page->openInBrowser();
  EXPECT_EQ(opened, std::vector<QString>{"https://crypto.example/i/1"});
  // The label changes once the browser has been opened, which tells the user that a second press
  // repeats the step.
  EXPECT_EQ(page->mainButtonLabel(), "Open the browser again");
  clock_.advance(runtime::Millis(3000));
  ASSERT_TRUE(runUntil([&] { return checks() == 1 && !page->checking(); }));
  EXPECT_TRUE(results.empty());
  page->resumed();
  ASSERT_TRUE(runUntil([&] { return !results.empty(); }));
  EXPECT_EQ(results, (std::vector<std::optional<bool>>{true}));

  // No usable link: nothing to open, and another method closes the page without a result.
  results.clear();
  auto empty = open(QString());
  EXPECT_FALSE(empty->hasPayLink());
  empty->openInBrowser();
  EXPECT_EQ(host_.errorToasts.back(), "Cannot open the browser");
  // Still one address, from the first page: without a link the opener is not called.
  EXPECT_EQ(opened.size(), 1u);
  empty->useAnotherMethod();
  // An absent result is distinct from false: the page closed, but the order was neither paid nor
  // cancelled.
  EXPECT_EQ(results, (std::vector<std::optional<bool>>{std::nullopt}));
  EXPECT_TRUE(empty->finished());
}

// The pages a checkout opened, answering as scripted.
class RecordingPages final : public PaymentPages {
 public:
  std::vector<PaymentPageParams> pages;
  std::vector<QString> browserPages;
  std::vector<QString> launched;
  // Left empty, a page closes without a result, and the caller has to find the outcome by other
  // means.
  std::optional<bool> answer;
  // Set to false, it stands for a caller that went away before a page could open.
  bool shown = true;

  QCoro::Task<std::optional<bool>> openPaymentPage(PaymentPageParams params) override {
    pages.push_back(params);
    co_return answer;
  }
  QCoro::Task<std::optional<bool>> openBrowserPayPage(QString, std::int64_t, QString link,
                                                      std::optional<QString>) override {
    browserPages.push_back(link);
    co_return answer;
  }
  void launch(const QUrl& url) override { launched.push_back(url.toString()); }
  bool callerShown() const override { return shown; }
};

// The pages answer nothing here, so an outcome of paid after a page comes from one status check,
// as the crypto and gateway rows show with their count of 1. A settled order opens no page and
// asks nothing, and a shown code stays pending without a check. The hash route is launched at once
// and opens a page as well.
TEST_F(PaymentPageE2E, ACheckoutOpensThePageItNeeds) {
  panel_.Script(kStatusPath, R"([{"body": {"data": 3}}])");
  const struct {
    const char* name;
    std::int64_t type;
    QString data;
    std::optional<PayApp> app;
    std::optional<QString> method;
    PayOutcome outcome;
    // "page", "qr page", "browser page" or "" (none)
    std::string opened;
    std::vector<QString> launched;
    size_t checks;
  } cases[] = {
      {"settled", -1, "", {}, QStringLiteral("Alipay"), PayOutcome::paid, "", {}, 0},
      {"crypto",
       1,
       " https://c.example/i ",
       {},
       QStringLiteral("USDT-TRC20"),
       PayOutcome::paid,
       "browser page",
       {},
       1},
      {"code",
       0,
       "weixin://wxpay/bizpayurl?pr=1",
       {},
       QStringLiteral("WeChat"),
       PayOutcome::pending,
       "qr page",
       {},
       0},
      {"gateway for an app",
       1,
       "https://gw.example/p",
       PayApp::alipay,
       QStringLiteral("Alipay"),
       PayOutcome::paid,
       "page",
       {},
       1},
      {"hash route",
       1,
       "https://site.example/#/pay/1",
       {},
       {},
       PayOutcome::pending,
       "page",
       {"https://site.example/#/pay/1"},
       0},
  };
  for (const auto& c : cases) {
    panel_.Reset();
    panel_.Script(kStatusPath, R"([{"body": {"data": 3}}])");
    RecordingPages pages;
    StartedPayMethods started;
    PaymentStart start{
        {c.type, c.data}, QStringLiteral("T9"), 100, QStringLiteral("5"), c.method, {}, c.app};
    auto outcome = finish(startPayment(start, pages, client_, started));
    ASSERT_TRUE(outcome->value) << c.name;
    EXPECT_EQ(*outcome->value, c.outcome) << c.name;
    EXPECT_EQ(pages.launched, c.launched) << c.name;
    EXPECT_EQ(checks(), c.checks) << c.name;
    // The method is remembered just as long as the order is pending; a paid row leaves no entry.
    EXPECT_EQ(started.find(QStringLiteral("T9")).has_value(), c.outcome == PayOutcome::pending)
        << c.name;
    if (c.opened == "browser page") {
      EXPECT_EQ(pages.browserPages, std::vector<QString>{"https://c.example/i"});
    } else if (c.opened.empty()) {
      EXPECT_TRUE(pages.pages.empty() && pages.browserPages.empty()) << c.name;
    } else {
      // Asserted, because the lines below read the first page.
      ASSERT_EQ(pages.pages.size(), 1u) << c.name;
      EXPECT_EQ(pages.pages[0].isQr, c.opened == "qr page") << c.name;
      EXPECT_EQ(pages.pages[0].app, c.app) << c.name;
      // The record of started methods is new for the row, so there is no earlier method to differ
      // from.
      EXPECT_FALSE(pages.pages[0].switched) << c.name;
    }
  }
}

// One record of started methods serves the calls in a row. The third start differs from the
// remembered "1" and is marked. The fourth repeats "2:alipay" and is not, and its cancelled
// outcome removes the entry, so the fifth has nothing to differ from even though its key changed.
TEST_F(PaymentPageE2E, AStartWithAnotherMethodForAPendingOrderIsMarkedSwitched) {
  RecordingPages pages;
  StartedPayMethods started;
  const auto startWith = [&](const char* key) {
    PaymentStart start{{0, "weixin://wxpay/bizpayurl?pr=1"},
                       QStringLiteral("T2"),
                       100,
                       QString::fromLatin1(key),
                       {},
                       {},
                       {}};
    return *finish(startPayment(start, pages, client_, started))->value;
  };
  EXPECT_EQ(startWith("1"), PayOutcome::pending);
  EXPECT_EQ(startWith("1"), PayOutcome::pending);
  EXPECT_EQ(startWith("2:alipay"), PayOutcome::pending);
  // From here the pages report the order as not paid, which makes the outcome cancelled instead of
  // pending.
  pages.answer = false;
  EXPECT_EQ(startWith("2:alipay"), PayOutcome::cancelled);
  EXPECT_EQ(startWith("1"), PayOutcome::cancelled);  // the entry went with the outcome
  ASSERT_EQ(pages.pages.size(), 5u);
  std::vector<bool> switched;
  for (const auto& page : pages.pages)
    switched.push_back(page.switched);
  EXPECT_EQ(switched, (std::vector<bool>{false, false, true, false, false}));
  // The caller closed meanwhile: nothing opens.
  pages.shown = false;
  EXPECT_EQ(startWith("1"), PayOutcome::pending);
  EXPECT_EQ(pages.pages.size(), 5u);
}

// Payment lines reach the app log, with the prefix "pay: ", from the moment a page is opened. The
// line written earlier must not appear, which relies on the fixture clearing the sink after the
// preceding test.
TEST_F(PaymentPageE2E, ThePageRoutesPaymentLinesIntoTheAppLog) {
  panel::testing::LogLines log;
  payLog(QStringLiteral("[any] before"));
  PaymentPageParams params = linkParams(QStringLiteral("weixin://x"));
  params.isQr = true;
  page_ = openPage(params);
  payLog(QStringLiteral("[any] start https://gw.example/pay"));
  EXPECT_EQ(log.count(QStringLiteral("pay: [any] start https://gw.example/pay")), 1);
  EXPECT_EQ(log.count(QStringLiteral("before")), 0);
}

}  // namespace
}  // namespace nerovik::purchase
