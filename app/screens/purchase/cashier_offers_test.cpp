// Cashier pages: which request picks each pay app, for every way a page offers them.
#include "app/screens/purchase/cashier_offers.h"

#include <gtest/gtest.h>

namespace nerovik::purchase {
namespace {

// "alipay GET <url> | <via>" per choice, in order, for comparing whole results.
std::vector<std::string> described(const CashierChoices& choices) {
  std::vector<std::string> lines;
  for (const auto& [app, hop] : choices) {
    std::string line = app == PayApp::alipay ? "alipay " : "wechat ";
    line += hop.method.toStdString() + " " + hop.url.toString(QUrl::FullyEncoded).toStdString();
    for (const auto& [name, value] : hop.form)
      line += " " + name.toStdString() + "=" + value.toStdString();
    line += " | " + hop.via.toStdString();
    lines.push_back(line);
  }
  return lines;
}

TEST(CashierOffers, EveryWayAPageOffersTheApps) {
  const QUrl page(QStringLiteral("https://gw.example/cashier/index.php?o=5"));
  const struct {
    const char* name;
    const char* html;
    std::optional<PayApp> wanted;
    std::vector<std::string> choices;
  } cases[] = {
      {"rainbow list",
       R"html(<form action="submit2.php"><input type="hidden" name="trade_no" value="N7"></form>
          <ul><li value="1"><img>支付宝</li><li value="3">微信支付</li><li value="9">QQ</li></ul>)html",
       {},
       {"alipay GET https://gw.example/cashier/submit2.php?typeid=1&trade_no=N7 | 彩虹 typeid=1",
        "wechat GET https://gw.example/cashier/submit2.php?typeid=3&trade_no=N7 | 彩虹 typeid=3"}},
      {"rainbow list without a trade number",
       R"html(<a href="submit2.php">x</a><li value="1">支付宝</li>)html",
       {},
       {}},
      {"radios",
       R"html(<form method="post" action="/go"><input type="hidden" name="id" value="42">
          <input type="radio" name="type" value="alipay"><input type="radio" name="type" value="wxpay"></form>)html",
       {},
       {"alipay POST https://gw.example/go id=42 type=alipay | form type=alipay",
        "wechat POST https://gw.example/go id=42 type=wxpay | form type=wxpay"}},
      {"one radio is no choice",
       R"html(<form action="/go"><input type="radio" name="type" value="alipay"></form>)html",
       {},
       {}},
      {"select and button labels",
       R"html(<form action="/go?o=1"><select name="PayType"><option value="1">支付宝</option>
          <option value="">-</option></select><button name="paytype" value="2">微信</button></form>)html",
       {},
       {"alipay GET https://gw.example/go?o=1&PayType=1 | form PayType=1",
        "wechat GET https://gw.example/go?o=1&paytype=2 | form paytype=2"}},
      {"hidden field per form, both",
       R"html(<form action="/a" method="post"><input type="hidden" name="pay_type" value="alipay"></form>
          <form action="/w" method="post"><input type="hidden" name="pay_type" value="wxpay"></form>)html",
       {},
       {"alipay POST https://gw.example/a pay_type=alipay | form per app pay_type=alipay",
        "wechat POST https://gw.example/w pay_type=wxpay | form per app pay_type=wxpay"}},
      {"hidden field of one form, wanted",
       R"html(<form action="/w" method="post"><input type="hidden" name="pay_type" value="wxpay"></form>)html",
       PayApp::wechat,
       {"wechat POST https://gw.example/w pay_type=wxpay | form per app pay_type=wxpay"}},
      {"hidden field of one form, not wanted",
       R"html(<form action="/w" method="post"><input type="hidden" name="pay_type" value="wxpay"></form>)html",
       PayApp::alipay,
       {}},
      {"script template",
       R"html(<input type="hidden" name="trade_no" value="T 1"><button data-type="alipay">A</button>
          <button data-type="wxpay">W</button>
          <script>location.href = "/pay.php?type=" + t + "&trade_no=" + n;</script>)html",
       {},
       {"alipay GET https://gw.example/pay.php?type=alipay&trade_no=T%201 | script template "
        "type=alipay",
        "wechat GET https://gw.example/pay.php?type=wxpay&trade_no=T%201 | script template "
        "type=wxpay"}},
      {"script template with a parameter the page lacks",
       R"html(<button data-type="alipay">A</button><button data-type="wxpay">W</button>
          <script>location.href = "/pay.php?type=" + t + "&sign=" + s;</script>)html",
       {},
       {}},
      {"one link, wanted",
       R"html(<a href="/go?c=1">微信支付</a>)html",
       PayApp::wechat,
       {"wechat GET https://gw.example/go?c=1 | link"}},
      {"one link, not wanted", R"html(<a href="/go?c=1">微信支付</a>)html", PayApp::alipay, {}},
      {"link and onclick",
       R"html(<a href="/go?c=alipay">A</a><div onclick="location.href='/w?c=2'"></div>微信)html",
       {},
       {"alipay GET https://gw.example/go?c=alipay | link",
        "wechat GET https://gw.example/w?c=2 | onclick"}},
      {"page function",
       R"html(<form id="f" action="/sub" method="post"><input id="pt" name="paytype" value="">
          <input name="oid" value="9"><input type="submit" name="s" value="Go"></form>
          <span onclick="return choose('alipay_scan_long')" >
           </ span><span onclick = "choose('wxpay')"></ span><script> var base = "x";
  function choose(kind) {
    var y = 'z';
    document.getElementById('pt').value = kind;
    if (a) {
      b();
    }
    $('#f').submit();
  }</script>)html",
       {},
       {"alipay POST https://gw.example/sub paytype=alipay_scan_long oid=9 | script "
        "choose(alipay_scan_…)",
        "wechat POST https://gw.example/sub paytype=wxpay oid=9 | script choose(wxpay)"}},
      {"page function with an unknown value",
       R"html(<form id="f" action="/sub"><input id="pt" name="paytype"></form>
          <span onclick="choose('wxpay')" >
       </ span><script> function choose(k){document.getElementById('pt').value = k + 1;
f.submit();
}  // namespace
</script>)html",
       {},
       {}}  // namespace nerovik::purchase
      ,
  };
  for (const auto& c : cases)
    EXPECT_EQ(described(cashierOffers(page, QString::fromUtf8(c.html), c.wanted)), c.choices)
        << c.name;
}

}  // namespace
}  // namespace nerovik::purchase
