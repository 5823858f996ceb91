// The walk through payment gateways against a fixture gateway (python3-aiohttp) on a loopback
// port: one page per way to an answer, with the exact log lines, and the walk's bounds. Every
// fixture address and cookie carries a marker ("MK") that the log must never show.
#include "app/screens/purchase/gateway_walk.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include "app/panel/panel_test_support.h"
#include "app/runtime/settle.h"
#include "app/screens/purchase/pay_log.h"
#include "app/shell/app_log.h"
#include "support/peer_process.h"
#include "support/ports.h"

// Readable texts in failure messages.
static void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace nerovik::purchase {
namespace {

using panel::testing::finish;

// Each test gets its own gateway process on a fresh port, started in the constructor, and its own
// Qt application object. Tests go through resolve() to see answer and log together, or take a
// walker() directly when they need resolveAll. Member order matters: the argument fields come
// before app_, and app_ before gateway_, because members are built in that order and destroyed in
// reverse.
class GatewayWalkE2E : public ::testing::Test {
 protected:
  // A constructor cannot use a fatal assertion, so a gateway that never came up leaves ready_
  // false. Tests that send requests must check it with ASSERT_TRUE first.
  GatewayWalkE2E() : app_(argc_, argv_) {
    // Another process can take a free port between the moment it is picked and the moment the
    // gateway binds it, so each attempt picks a new one.
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
      port_ = nerovik::testing::FreePort();
      gateway_ = nerovik::testing::PeerProcess(
          {"/usr/bin/python3", GATEWAY_FIXTURE_DIR "/gateway.py", "--port", std::to_string(port_)});
      ready_ = gateway_.Started() && gateway_.WaitListening(port_);
    }
    // Built after the loop so that it names the port of the last attempt, the one the running
    // gateway listens on.
    base_ = QStringLiteral("http://127.0.0.1:") + QString::number(port_);
    // Log lines name links without their port.
    logBase_ = QStringLiteral("http://127.0.0.1");
    // The prefix is what resolve() later uses to tell payment lines from the rest of the
    // application log, so the two must change together.
    setPayLogSink([](const QString& line) { shell::AppLog::log(QStringLiteral("pay: ") + line); });
  }
  // The sink is cleared before the event loop settles, so work finishing late no longer writes
  // payment lines to the application log. app_ still exists here, since members are destroyed only
  // after this body.
  ~GatewayWalkE2E() override {
    setPayLogSink({});
    runtime::settleEventLoop();
  }

  // Only the times are shortened. bodyBytes, hops and requests keep their defaults of 400,000, 6
  // and 8, and the expectations in TheWalksBounds rest on those numbers.
  WalkLimits shortLimits() const {
    WalkLimits limits;
    limits.connect = std::chrono::milliseconds(2000);
    limits.response = std::chrono::milliseconds(2000);
    limits.walk = std::chrono::milliseconds(4000);
    return limits;
  }
  // The fixture is on loopback, which the policy refuses unless the exact "host:port" is listed.
  // Both spellings of the host are admitted because the cookie test crosses from one to the other;
  // other ports stay refused, which two cases rely on.
  GatewayWalker walker(WalkLimits limits) const {
    const QString port = QString::number(port_);
    return GatewayWalker(
        limits, {{QStringLiteral("127.0.0.1:") + port, QStringLiteral("localhost:") + port}});
  }
  // Resolves and gives the answer with the pay log lines it wrote ("pay: " left off).
  std::pair<PageResolution, QStringList> resolve(const QString& link, std::optional<PayApp> app,
                                                 WalkLimits limits) {
    // Must exist before the walk starts, or the first lines, such as "start", would be missed.
    panel::testing::LogLines log;
    GatewayWalker walk = walker(limits);
    auto answer = finish(walk.resolveFor(link, app), 20'000);
    // A non-fatal check, because a function that returns a value cannot use ASSERT. Without an
    // answer, value_or below supplies an empty PageResolution and the caller's comparisons still
    // run.
    EXPECT_TRUE(answer->value) << link.toStdString();
    QStringList lines;
    for (const QString& line : log.lines) {
      // Checked before the prefix filter, so a marker that reaches the application log by another
      // route fails the test too.
      EXPECT_FALSE(line.contains(QLatin1String("MK"))) << line.toStdString();
      // Five is the length of "pay: ", including its space.
      if (line.startsWith(QLatin1String("pay: "))) lines << line.mid(5);
    }
    return {answer->value.value_or(PageResolution{}), lines};
  }
  // Read from disk so that the expected byte counts follow when a fixture page is edited. QFile
  // gives size 0 for a file that does not exist, so a wrong name shows up as a mismatch in the log
  // line.
  qint64 fixtureBytes(const char* name) const {
    return QFile(QStringLiteral(GATEWAY_FIXTURE_DIR "/") + QString::fromLatin1(name) +
                 QStringLiteral(".html"))
        .size();
  }

  // QCoreApplication keeps references to argc and argv for its whole life, so they are members
  // declared ahead of app_ instead of constructor locals.
  int argc_ = 1;
  // A writable array, since argv takes char* and a string literal would not convert.
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  uint16_t port_ = 0;
  bool ready_ = false;
  nerovik::testing::PeerProcess gateway_;
  QString base_;
  QString logBase_;
};

// Each row is one page and one requested app, checked for the complete answer and the complete
// log. The same page can give different answers: /p/cashier_radio without an app ends in the
// offers alipay and wechat, while with wechat the walk submits the form and reads the code from
// /pay.
TEST_F(GatewayWalkE2E, EveryWayToAnAnswerWithItsLogLines) {
  ASSERT_TRUE(ready_);
  const QString wxCode = QStringLiteral("weixin://wxpay/bizpayurl");
  // Rows are filled by position, so a new field has to keep this order. {} for an optional means
  // not set: as the app it asks for any app and gives the "[any]" tag, as an expected value it
  // demands that the answer leaves that field empty.
  const struct {
    const char* path;
    std::optional<PayApp> app;
    std::optional<QString> how;
    std::optional<QString> code;
    std::optional<QString> appLink;
    std::optional<QString> message;
    std::set<PayApp> offers;
    // "@" stands for the fixture's base address.
    QStringList log;
  } cases[] = {
      {"/p/code?m=MK1",
       {},
       "code",
       "weixin://wxpay/bizpayurl?pr=WXPAGE1",
       {},
       {},
       {},
       {"[any] start @/p/code", "[any] step0 code in page @ @/p/code code=" + wxCode}},
      {"/to-app?m=MK2",
       PayApp::wechat,
       "code",
       "weixin://wxpay/bizpayurl?pr=WXREDIRECT1",
       {},
       {},
       {},
       {"[wechat] start @/to-app", "[wechat] code in redirect @ @/to-app code=" + wxCode}},
      {"/p/qr?m=MK3",
       PayApp::alipay,
       "qr-param",
       "https://qr.alipay.com/ALIQR1",
       {},
       {},
       {},
       {"[alipay] start @/p/qr",
        "[alipay] step2 code in QR payload @ @/p/qr code=https://qr.alipay.com/ALIQR1"}},
      {"/p/generic?m=MK4",
       PayApp::alipay,
       "generic-qr",
       "https://pay.example.test/g/abc",
       {},
       {},
       {},
       {"[alipay] start @/p/generic",
        "[alipay] step2 generic QR payload @ @/p/generic code=https://pay.example.test/g/abc"}},
      {"/p/applink?m=MK5",
       {},
       "app-link",
       {},
       "alipays://platformapi/startapp?appId=20000067",
       {},
       {},
       {"[any] start @/p/applink",
        "[any] step3 app link in page @ @/p/applink app-link=alipays://platformapi/startapp"}},
      {"/p/error_json?m=MK6",
       {},
       "error",
       {},
       {},
       "通道维护中",
       {},
       {"[any] start @/p/error_json", "[any] gateway error @ @/p/error_json (5 chars)"}},
      {"/p/notice?m=MK7",
       PayApp::wechat,
       "error",
       {},
       {},
       "订单已过期，请重新下单",
       {},
       {"[wechat] start @/p/notice", "[wechat] gateway error @ @/p/notice (11 chars)"}},
      {"/p/cashier_radio?m=MK8",
       {},
       "offers",
       {},
       {},
       {},
       {PayApp::alipay, PayApp::wechat},
       {"[any] start @/p/cashier_radio", "[any] cashier @ @/p/cashier_radio offers alipay/wechat"}},
      {"/p/cashier_radio?m=MK9",
       PayApp::wechat,
       "code",
       "weixin://wxpay/bizpayurl?pr=WXPAY1",
       {},
       {},
       {},
       {"[wechat] start @/p/cashier_radio",
        "[wechat] step1 cashier choice (form type=wxpay) @ @/p/cashier_radio -> @/pay",
        "[wechat] step2 code in page @ @/pay code=" + wxCode}},
      {"/p/rainbow_wechat?m=MK10",
       PayApp::alipay,
       "offers",
       {},
       {},
       {},
       {PayApp::wechat},
       {"[alipay] start @/p/rainbow_wechat",
        "[alipay] step3 fallback: cashier @ @/p/rainbow_wechat offers only wechat"}},
      {"/p/rainbow?m=MK11",
       PayApp::wechat,
       "code",
       "weixin://wxpay/bizpayurl?pr=WXPAY1",
       {},
       {},
       {},
       {"[wechat] start @/p/rainbow",
        "[wechat] step1 cashier choice (彩虹 typeid=3) @ @/p/rainbow -> @/p/submit2.php",
        "[wechat] step2 code in page @ @/p/submit2.php code=" + wxCode}},
      {"/p/refresh?m=MK12",
       {},
       "code",
       "weixin://wxpay/bizpayurl?pr=WXPAGE1",
       {},
       {},
       {},
       {"[any] start @/p/refresh", "[any] hop (meta refresh) @ @/p/refresh -> @/p/code",
        "[any] step0 code in page @ @/p/code code=" + wxCode}},
      {"/p/script?m=MK13",
       {},
       "code",
       "weixin://wxpay/bizpayurl?pr=WXPAGE1",
       {},
       {},
       {},
       {"[any] start @/p/script", "[any] hop (script location) @ @/p/script -> @/p/code",
        "[any] step0 code in page @ @/p/code code=" + wxCode}},
      {"/p/autoform?m=MK14",
       {},
       "code",
       "weixin://wxpay/bizpayurl?pr=WXPAY1",
       {},
       {},
       {},
       {"[any] start @/p/autoform", "[any] hop (auto form) @ @/p/autoform -> @/pay",
        "[any] step0 code in page @ @/pay code=" + wxCode}},
      {"/p/template?m=MK15",
       PayApp::alipay,
       "code",
       "https://qr.alipay.com/ALIPAY1",
       {},
       {},
       {},
       {"[alipay] start @/p/template",
        "[alipay] step1 cashier choice (script template type=alipay) @ @/p/template -> @/pay",
        "[alipay] step2 code in page @ @/pay code=https://qr.alipay.com/ALIPAY1"}},
      {"/p/onclick?m=MK16",
       PayApp::wechat,
       "code",
       "weixin://wxpay/bizpayurl?pr=WXPAY1",
       {},
       {},
       {},
       {"[wechat] start @/p/onclick",
        "[wechat] step1 cashier choice (script choose(wxpay)) @ @/p/onclick -> @/pay",
        "[wechat] step2 code in page @ @/pay code=" + wxCode}},
      {"/p/next_code?m=MK17",
       {},
       "code",
       "weixin://wxpay/bizpayurl?pr=NEXT1",
       {},
       {},
       {},
       {"[any] start @/p/next_code", "[any] hop (meta refresh) @ @/p/next_code -> @/go",
        "[any] code in next link @ @/p/next_code code=" + wxCode}},
      {"/p/next_mailto?m=MK18",
       {},
       {},
       {},
       {},
       {},
       {},
       {"[any] start @/p/next_mailto",
        "[any] hop (script location) @ @/p/next_mailto -> mailto://***@example.test",
        "[any] step3 fallback: next is mailto: @ @/p/next_mailto"}},
      {"/p/plain?m=MK19",
       {},
       {},
       {},
       {},
       {},
       {},
       {"[any] start @/p/plain", "[any] step3 fallback: nothing usable @ @/p/plain (" +
                                     QString::number(fixtureBytes("plain")) +
                                     " bytes, title \"Plain page\")"}},
      {"/p/only_wechat_code?m=MK20",
       PayApp::alipay,
       {},
       {},
       {},
       {},
       {},
       {"[alipay] start @/p/only_wechat_code",
        "[alipay] step3 fallback: nothing usable @ @/p/only_wechat_code (" +
            QString::number(fixtureBytes("only_wechat_code")) +
            " bytes, title \"t\", only a wechat code)"}},
  };
  for (const auto& c : cases) {
    auto [found, log] = resolve(base_ + QString::fromLatin1(c.path), c.app, shortLimits());
    EXPECT_EQ(found.how, c.how) << c.path;
    EXPECT_EQ(found.code, c.code) << c.path;
    EXPECT_EQ(found.appLink, c.appLink) << c.path;
    EXPECT_EQ(found.message, c.message) << c.path;
    EXPECT_EQ(found.offers, c.offers) << c.path;
    QStringList expected = c.log;
    for (QString& line : expected)
      line.replace(QStringLiteral("@/"), logBase_ + u'/');
    // Comparing whole lists catches a missing, extra or reordered line. The check is non-fatal, so
    // the remaining rows still run.
    EXPECT_EQ(log, expected) << c.path << "\n" << log.join(u'\n').toStdString();
  }
}

// There is no check of ready_ because neither link may lead to a request; the single log line,
// without a "start", bears that out.
TEST_F(GatewayWalkE2E, ALinkThatIsACodeOrNoWebLinkMakesNoRequest) {
  // The blanks around the link are deliberate: the answer and the log must hold the trimmed code.
  auto [direct, directLog] =
      resolve(QStringLiteral(" https://qr.alipay.com/DIRECT1 "), {}, shortLimits());
  EXPECT_EQ(direct.how, "direct");
  EXPECT_EQ(direct.code, "https://qr.alipay.com/DIRECT1");
  EXPECT_EQ(directLog,
            QStringList{"[any] direct: the link is a code code=https://qr.alipay.com/DIRECT1"});
  // The weixin scheme alone does not make a link a code. This one is neither a payment code nor a
  // web address, so the answer stays empty and the log leaves the link out.
  auto [none, noneLog] =
      resolve(QStringLiteral("weixin://dl/business/?t=MK"), PayApp::wechat, shortLimits());
  EXPECT_EQ(none, PageResolution{});
  EXPECT_EQ(noneLog, QStringList{"[wechat] not a web link"});
}

// These rows compare only the end of the log, where the bound that stopped the walk shows. The
// answers themselves are checked only in the last case.
TEST_F(GatewayWalkE2E, TheWalksBounds) {
  ASSERT_TRUE(ready_);
  // The chain rows sit on either side of the limit of 8 requests per hop. /chain/7 needs eight
  // requests, from 7 down to 0, and its last page is read. /chain/8 spends its eight on 8 down to
  // 1, so /chain/0 is named but has 0 bytes.
  const struct {
    const char* path;
    WalkLimits limits;
    QStringList lastLines;
  } cases[] = {
      // The body stops at exactly 400,000 bytes.
      {"/big?m=MK1",
       shortLimits(),
       {"[any] step3 fallback: nothing usable @ @/big (400000 bytes, title \"\")"}},
      // Seven redirects are followed ...
      {"/chain/7?m=MK2",
       shortLimits(),
       {"[any] step0 code in page @ @/chain/0 code=weixin://wxpay/bizpayurl"}},
      // ... the eighth ends the hop at its target, unread.
      {"/chain/8?m=MK3",
       shortLimits(),
       {"[any] step3 fallback: nothing usable @ @/chain/0 (0 bytes, title \"\")"}},
      {"/p/loop?m=MK4",
       shortLimits(),
       {"[any] hop (meta refresh) @ @/p/loop -> @/p/loop", "[any] step3 fallback: too many hops"}},
      // Qt's network client keeps only the last of several "location" headers.
      {"/two-locations?m=MK5",
       shortLimits(),
       {"[any] step3 fallback: nothing usable @ @/p/plain (52 bytes, title \"Plain page\")"}},
      // Another loopback port is not the fixture: refused before connecting.
      {"/other-port?m=MK6", shortLimits(), {"[any] step3 fallback: InternalAddress"}},
      {"/silent?m=MK7",
       [] {
         // Connect and response are set far above the 800 ms for the walk, so only the limit on
         // the whole walk can end this case.
         WalkLimits limits;
         limits.connect = std::chrono::milliseconds(5000);
         limits.response = std::chrono::milliseconds(5000);
         limits.walk = std::chrono::milliseconds(800);
         return limits;
       }(),
       {"[any] step3 fallback: timed out"}},
      // A cookie stays with the host that set it.
      {"/set-cookie?m=MK8&to=/cookies",
       shortLimits(),
       {"[any] step3 fallback: nothing usable @ @/cookies (24 bytes, title \"cookies 1\")"}},
  };
  for (const auto& c : cases) {
    auto [found, log] = resolve(base_ + QString::fromLatin1(c.path), {}, c.limits);
    QStringList expected = c.lastLines;
    for (QString& line : expected)
      line.replace(QStringLiteral("@/"), logBase_ + u'/');
    // Fatal, because a log shorter than the expected tail would make the start index below
    // negative.
    ASSERT_GE(log.size(), expected.size()) << c.path;
    // Takes as many lines from the end as are expected: with eight logged and two expected, the
    // comparison starts at index 6.
    EXPECT_EQ(log.mid(log.size() - expected.size()), expected) << c.path << "\n"
                                                               << log.join(u'\n').toStdString();
    // The path still carries its query, so it is matched by its beginning.
    if (QString::fromLatin1(c.path).startsWith(QLatin1String("/p/loop"))) {
      // The page refreshes to itself, so the number of hop lines equals the default of
      // WalkLimits::hops. A change of that default has to be made here too.
      EXPECT_EQ(log.count(QStringLiteral("[any] hop (meta refresh) @ ") + logBase_ + "/p/loop -> " +
                          logBase_ + "/p/loop"),
                6);
    }
  }
  const QString port = QString::number(port_);
  auto [crossed, crossedLog] = resolve(
      base_ + "/set-cookie?m=MK9&to=http://localhost:" + port + "/cookies", {}, shortLimits());
  EXPECT_EQ(crossedLog.last(),
            "[any] step3 fallback: nothing usable @ http://localhost/cookies (24 bytes, title "
            "\"cookies 0\")");
  // A name that resolves to loopback is refused as the address would be.
  auto [named, namedLog] = resolve(
      base_ + "/set-cookie?m=MK10&to=http://localhost:" + QString::number(port_ + 1) + "/p/code",
      {}, shortLimits());
  // An empty answer alone would not tell why the walk ended, so the last log line is checked for
  // the refusal as well.
  EXPECT_EQ(named, PageResolution{});
  EXPECT_EQ(namedLog.last(), "[any] step3 fallback: InternalAddress");
}

// Covers resolveAll, which returns a list and so bypasses resolve(). A page that offers apps is
// walked again for the preferred one; a page with nothing to offer still gives one entry.
TEST_F(GatewayWalkE2E, ResolvingForAnyAppAsksAgainForTheOfferedOne) {
  ASSERT_TRUE(ready_);
  GatewayWalker walk = walker(shortLimits());
  auto answers = finish(walk.resolveAll(base_ + "/p/cashier_radio?m=MK", PayApp::wechat), 20'000);
  ASSERT_TRUE(answers->value);
  // Fatal, since front() on an empty vector is undefined.
  ASSERT_EQ(answers->value->size(), 1u);
  const AppResolution& only = answers->value->front();
  EXPECT_EQ(only.app, PayApp::wechat);
  EXPECT_EQ(only.resolution.code, "weixin://wxpay/bizpayurl?pr=WXPAY1");
  // Asked for wechat alone, this page reports no offers, as the first table shows. The set here
  // therefore comes from the pass for any app and is kept beside the code of the second.
  EXPECT_EQ(only.resolution.offers, (std::set<PayApp>{PayApp::alipay, PayApp::wechat}));

  // The list is not empty when nothing is found: it holds a single entry without an app and with
  // an empty resolution, which callers can read like any other.
  auto plain = finish(walk.resolveAll(base_ + "/p/plain?m=MK", {}), 20'000);
  ASSERT_TRUE(plain->value);
  ASSERT_EQ(plain->value->size(), 1u);
  EXPECT_FALSE(plain->value->front().app);
  EXPECT_EQ(plain->value->front().resolution, PageResolution{});
}

}  // namespace
}  // namespace nerovik::purchase
