// The pay code, app link and next-hop recognisers on small page snippets.
#include "app/screens/purchase/pay_recognisers.h"

#include <gtest/gtest.h>

#include "app/screens/purchase/pay_links.h"

namespace nerovik::purchase {
namespace {

TEST(PayRecognisers, CodesAndAppLinksByApp) {
  const struct {
    const char* text;
    std::optional<PayApp> app;
    std::optional<QString> code;
    std::optional<QString> appLink;
  } cases[] = {
      {"see https://QR.ALIPAY.COM/fkx123 now", {}, "https://QR.ALIPAY.COM/fkx123", {}},
      {"https://qr.alipay.com/fkx123", PayApp::wechat, {}, {}},
      {"weixin://wxpay/bizpayurl?pr=AbC9&x", {}, "weixin://wxpay/bizpayurl?pr=AbC9", {}},
      {"weixin:\\/\\/wxpay\\/bizpayurl?appid=1&amp;sign=2",
       {},
       "weixin://wxpay/bizpayurl?appid=1&sign=2",
       {}},
      {"u=wxp%3A%2F%2Ff2f0abc", PayApp::wechat, "wxp://f2f0abc", {}},
      {"WEIXIN://wxpay/bizpayurl?pr=x", {}, {}, {}},
      // The Alipay deep link is matched in any case, WeChat's only as written.
      {"ALIPAYS://platformapi/startApp?appId=1", {}, {}, "ALIPAYS://platformapi/startApp?appId=1"},
      {"WEIXIN://dl/business/?t=abc", {}, {}, {}},
      {"weixin://dl/business/?t=abc\"", PayApp::wechat, {}, "weixin://dl/business/?t=abc"},
      {"alipays://platformapi/startapp?x=1", PayApp::wechat, {}, {}},
      {"go https://wx.tenpay.com/cgi-bin/mmpayweb-bin/checkmweb?prepay_id=1 ",
       {},
       {},
       "https://wx.tenpay.com/cgi-bin/mmpayweb-bin/checkmweb?prepay_id=1"},
      {"", {}, {}, {}},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(findPayCode(text, c.app), c.code) << c.text;
    EXPECT_EQ(findAppLink(text, c.app), c.appLink) << c.text;
  }
}

// The hosts are shared state of the recognisers, not an argument of the search, so a change made
// here reaches later calls until the hosts are set again.
TEST(PayRecognisers, TheHostsAreSettings) {
  setPayHosts(
      {QStringLiteral("qr.pay.test"), QStringLiteral("m.pay.test"), QStringLiteral("wx.pay.test")});
  EXPECT_EQ(findPayCode(QStringLiteral("https://qr.pay.test/abc")), "https://qr.pay.test/abc");
  // New hosts replace the former ones instead of being added to them.
  EXPECT_FALSE(findPayCode(QStringLiteral("https://qr.alipay.com/abc")));
  EXPECT_FALSE(findPayCode(QStringLiteral("https://qrXpay.test/abc")));  // dots are literal
  // An empty PayHosts carries the default names. Without this call the tests that run later in the
  // same process would search for the test hosts.
  setPayHosts({});
  EXPECT_TRUE(findPayCode(QStringLiteral("https://qr.alipay.com/abc")));
}

// The targets are resolved against /pay/start?o=1: "go" becomes /pay/go and an empty action stays
// on the page itself, query included. In the GET form the field o=9 takes the place of o=2, k=3
// stays and z is appended. An input without a name is left out, one without a value sends an empty
// string. A location built by joining strings ("/a?t=" + t) is skipped in favour of the next
// complete literal.
TEST(PayRecognisers, NextHops) {
  const QUrl page(QStringLiteral("https://gw.example/pay/start?o=1"));
  const struct {
    const char* html;
    std::optional<GatewayHop> hop;
  } cases[] = {
      {R"(<meta http-equiv="refresh" content="0; url=/cashier?id=7&amp;x=1">)",
       GatewayHop{QUrl("https://gw.example/cashier?id=7&x=1"), "GET", {}, "meta refresh"}},
      {R"(<script>location.href = "/a?t=" + t; location.replace('/next');</script>)",
       GatewayHop{QUrl("https://gw.example/next"), "GET", {}, "script location"}},
      {R"(<form name="pay" method="post" action=""><input type="hidden" name="a" value="1&amp;2">
          <input name="b"><input value="x"></form><script>document.forms['pay'].submit()</script>)",
       GatewayHop{QUrl("https://gw.example/pay/start?o=1"),
                  "POST",
                  {{"a", "1&2"}, {"b", ""}},
                  "auto form"}},
      {R"(<form id="f" action="go?o=2&k=3"><input name="o" value="9"><input name="z" value="a b"></form>
          <script>$("#f").submit();</script>)",
       GatewayHop{QUrl("https://gw.example/pay/go?o=9&k=3&z=a%20b"), "GET", {}, "auto form"}},
      // A named form that is missing falls back to the first form.
      {R"(<form action="/first"></form><script>document.getElementById('nope').submit()</script>)",
       GatewayHop{QUrl("https://gw.example/first"), "GET", {}, "auto form"}},
      {R"(<script>document.forms[0].submit()</script>)", std::nullopt},
      {R"(<p>nothing</p>)", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto hop = nextHop(page, QString::fromUtf8(c.html));
    // An assertion rather than an expectation, because the lines below dereference both optionals.
    ASSERT_EQ(hop.has_value(), c.hop.has_value()) << c.html;
    if (!hop) continue;
    // Comparing the fully encoded forms makes the escaping count too, such as the blank in "a b"
    // that has to arrive as %20.
    EXPECT_EQ(hop->url.toString(QUrl::FullyEncoded), c.hop->url.toString(QUrl::FullyEncoded))
        << c.html;
    EXPECT_EQ(hop->method, c.hop->method) << c.html;
    EXPECT_EQ(hop->form, c.hop->form) << c.html;
    EXPECT_EQ(hop->via, c.hop->via) << c.html;
  }
}

TEST(PayRecognisers, TitlesTextsAndGatewayRefusals) {
  EXPECT_EQ(pageTitle(QStringLiteral("<TITLE>\n a   b </title>")), "a b");
  // One character over the limit: 41 are cut to 40 and the ellipsis comes on top of them.
  EXPECT_EQ(pageTitle(QStringLiteral("<title>") + QString(41, u'x') + QStringLiteral("</title>")),
            QString(40, u'x') + QStringLiteral("…"));
  // The title inside the head is no visible text. Entities are decoded once, so "&amp;lt;" ends as
  // "&lt;" and not as "<".
  EXPECT_EQ(htmlToText(QStringLiteral("<head><title>t</title></head><b>a&amp;lt;</b>&nbsp;&#39;")),
            "  a&lt;  '");

  // The heading stands in the title and in the div, and neither may reach the message: the
  // expected text starts with the first y and is cut after 140 of the 200. A notice with nothing
  // but the heading gives the heading itself.
  const QString notice = QStringLiteral("<title>站点提示信息</title><div>站点提示信息</div><p>") +
                         QString(200, u'y') + QStringLiteral("</p>");
  // A refusal needs a readable JSON object with a code: the rows with 0, "200" and 1 give none,
  // nor does a missing code or broken JSON. An empty "msg" falls back to "message", and white
  // space around the text is trimmed.
  const struct {
    QString body;
    std::optional<QString> message;
  } cases[] = {
      {R"({"code": 0, "msg": "ok"})", {}},
      {R"(  {"code": "200", "msg": "fine"})", {}},
      {R"({"code": 1, "msg": "ok"})", {}},
      {R"({"code": -1, "msg": " 通道关闭 "})", "通道关闭"},
      {R"({"code": "E1", "msg": "", "message": "closed"})", "closed"},
      {R"({"msg": "no code"})", {}},
      {R"({"code": 5, "msg": )", {}},
      {"<div>站点提示信息</div><p> 订单  已过期 </p>", "订单 已过期"},
      {"<div>站点提示信息</div>", "站点提示信息"},
      {notice, QString(140, u'y') + QStringLiteral("…")},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gatewayErrorText(c.body), c.message) << c.body.toStdString();
}

// The first payload reaches its script through the variable u and is repeated by makeCode, yet it
// is listed once. Percent-encoded values come out decoded, and the plain logo adds nothing.
TEST(PayRecognisers, QrPayloadsInPageOrder) {
  const QString html = QStringLiteral(
      R"(<script>var u = 'https://qr.example/a1';
      $('#q').qrcode({width: 9, text: u});
      $('#r').qrcode("weixin://wxpay/bizpayurl?pr=B2");
      var data = {code_url: "https%3A%2F%2Fpay.example%2Fc3"};
      new QRCode(document.getElementById("x"), "wxp://d4d4d4d4");
      qr.makeCode('https://qr.example/a1');</script>
      <img src="/qr?size=3&amp;text=alipays%3A%2F%2Fplatformapi%2Fstartapp%3Fx%3D1">
      <img src="/logo.png">)");
  // The order is not simply the position in the text: the wxp code comes last, although its script
  // stands before the image whose link precedes it here.
  EXPECT_EQ(qrPayloads(html),
            (QStringList{"https://qr.example/a1", "weixin://wxpay/bizpayurl?pr=B2",
                         "https://pay.example/c3", "alipays://platformapi/startapp?x=1",
                         "wxp://d4d4d4d4"}));
  EXPECT_TRUE(qrPayloads(QStringLiteral(R"(.qrcode("short"))")).isEmpty());
}

// A relative path, an image (its suffix in either case), a script and an ftp address are no usable
// links. The weixin link is skipped for Alipay, so the search goes on to the web address, but for
// WeChat it wins as the earlier candidate.
TEST(PayRecognisers, UsableLinksSkipImagesAndTheOtherApp) {
  const QStringList candidates = {"/rel", "https://cdn.example/q.PNG", "weixin://wxpay/x",
                                  "https://pay.example/go"};
  EXPECT_EQ(firstUsableLink(candidates, PayApp::alipay), "https://pay.example/go");
  EXPECT_EQ(firstUsableLink(candidates, PayApp::wechat), "weixin://wxpay/x");
  EXPECT_FALSE(firstUsableLink({"ftp://x", "https://a.example/s.js"}, PayApp::alipay));
}

TEST(PayLinks, AppsOfTextsAndLinksAndLogForms) {
  EXPECT_EQ(payAppFromText(QStringLiteral("微信支付")), PayApp::wechat);
  // A text naming both apps counts as Alipay.
  EXPECT_EQ(payAppFromText(QStringLiteral("支付宝 or WeChat")), PayApp::alipay);
  EXPECT_EQ(payAppFromText(QStringLiteral("card")), std::nullopt);
  EXPECT_EQ(payAppOfCode(QStringLiteral("wxp://x")), PayApp::wechat);
  EXPECT_EQ(payAppOfCode(QStringLiteral("https://a.example/?via=alipay")), PayApp::alipay);
  // The word "weixin" in a web address does not make it a WeChat code, whereas "alipay" in the row
  // above does decide the app.
  EXPECT_EQ(payAppOfCode(QStringLiteral("https://a.example/weixin")), std::nullopt);
  // The short form trims, drops the query and the fragment, and keeps ten characters of the path
  // with its slash. The next case has exactly ten and so gets no ellipsis.
  EXPECT_EQ(shortLink(QStringLiteral(" https://gw.example/abcdefghijkl?token=SECRET#f ")),
            "https://gw.example/abcdefghi…");
  EXPECT_EQ(shortLink(QStringLiteral("https://gw.example/abcdefghi")),
            "https://gw.example/abcdefghi");
  // An address that cannot be parsed still yields a text for the log.
  EXPECT_EQ(shortLink(QStringLiteral("http://[bad")), "?");
  EXPECT_EQ(linkForLog(QUrl(QStringLiteral("https://gw.example/a/b?q=SECRET"))),
            "https://gw.example/a/b");
  EXPECT_TRUE(isWebLink(QStringLiteral(" HTTPS://a.example ")));
  EXPECT_FALSE(isWebLink(QStringLiteral("alipays://x")));
  EXPECT_TRUE(isCopyableLink(QStringLiteral("alipays://x")));
}

}  // namespace
}  // namespace nerovik::purchase
