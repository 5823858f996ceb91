// Payment methods: splitting per pay app, their names, apps, icons and subtitles.
#include "app/screens/purchase/payment_methods.h"

#include <gtest/gtest.h>

#include "app/shell/ui_language.h"

namespace nerovik::purchase {
namespace {

// Fields not given here keep their defaults, so a row has no app and no fees unless the test sets
// them.
PaymentMethod methodNamed(std::int64_t id, const char* name, const char* payment = "") {
  PaymentMethod m;
  m.id = id;
  m.name = QString::fromUtf8(name);
  m.payment = QString::fromUtf8(payment);
  return m;
}

// Expected entries read as key, blank, name, and the key shows the split: "7:alipay" for a split
// entry, "1" for an untouched one. Method 5 stays whole though it names Alipay, while method 2 is
// split by its built-in switch.
TEST(PaymentMethods, SplitsPerPayApp) {
  using Switches = std::map<int, panel::PaySwitch>;
  // The name mentions both apps, so the app set below is what keeps this method from being split.
  PaymentMethod already = methodNamed(9, "支付宝/微信");
  already.app = PayApp::wechat;
  const struct {
    const char* name;
    std::vector<PaymentMethod> methods;
    Switches remote;
    std::vector<QString> entries;
  } cases[] = {
      {"both words", {methodNamed(7, "支付宝/微信")}, {}, {"7:alipay 支付宝", "7:wechat 微信支付"}},
      {"a note survives",
       {methodNamed(7, "支付宝/微信 (快速)")},
       {},
       {"7:alipay 支付宝-(快速)", "7:wechat 微信支付-(快速)"}},
      {"method 2 built in", {methodNamed(2, "Alipay - Fast")}, {}, {"2:alipay 支付宝-Fast"}},
      {"method 2 alone", {methodNamed(2, "Alipay")}, {}, {"2:alipay 支付宝"}},
      {"remote off", {methodNamed(2, "Alipay")}, {{2, panel::PaySwitch::disabled()}}, {"2 Alipay"}},
      {"remote labels, WeChat only",
       {methodNamed(3, "Pay")},
       {{3, panel::PaySwitch{true, "A", "W", false, true}}},
       {"3:wechat W"}},
      {"one app named", {methodNamed(5, "支付宝")}, {}, {"5 支付宝"}},
      {"already split", {already}, {}, {"9:wechat 支付宝/微信"}},
      {"order kept",
       {methodNamed(1, "Card"), methodNamed(7, "alipay+wxpay【推荐】"), methodNamed(8, "USDT")},
       {},
       {"1 Card", "7:alipay 支付宝-【推荐】", "7:wechat 微信支付-【推荐】", "8 USDT"}},
  };
  for (const auto& c : cases) {
    std::vector<QString> entries;
    // The remote switches pass through the merge first, so rows with an empty map still run with
    // the built-in entry for method 2.
    for (const PaymentMethod& m : splitPaymentMethods(c.methods, paySplitsWith(c.remote)))
      entries.push_back(m.key() + u' ' + m.name);
    EXPECT_EQ(entries, c.entries) << c.name;
  }
}

TEST(PaymentMethods, SubtitlesAndIcons) {
  // The language is shared by the whole process, and the expected texts below are Chinese.
  shell::setUiLanguage(QStringLiteral("zh"));
  PaymentMethod fees = methodNamed(1, "易支付");
  // Both fees are set and no app is named, so the subtitle is the two fees joined by a plus,
  // without a hint.
  fees.handlingFeePercent = 0.6;
  fees.handlingFeeFixedCents = 50;
  PaymentMethod three = methodNamed(1, "Card");
  three.handlingFeePercent = 3;
  PaymentMethod wechat = methodNamed(4, "Pay");
  // The name "Pay" names no app, so the icon and the hint of this row can come just from the
  // field.
  wechat.app = PayApp::wechat;
  const struct {
    PaymentMethod method;
    bool wide;
    QString subtitle;
    QString icon;
  } cases[] = {
      {fees, true, "手续费 0.6% + ¥0.50", "payments"},
      {three, false, "手续费 3.0%", "payments"},
      {methodNamed(1, "Card"), false, "跳转到支付页面", "payments"},
      {methodNamed(5, "TRC20 usdt"), true, "虚拟币支付，需跳转浏览器完成", "payments"},
      {methodNamed(6, "Pay", "alipay"), true, "扫码，或在窗口里打开支付页",
       "account_balance_wallet"},
      {methodNamed(6, "支付宝"), false, "手机上直接打开支付宝", "account_balance_wallet"},
      {wechat, true, "用手机微信扫码", "qr_code_2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(methodSubtitle(c.method, c.wide), c.subtitle) << c.method.name.toStdString();
    EXPECT_EQ(methodIconName(c.method), c.icon) << c.method.name.toStdString();
  }
  // With English texts the Chinese name alone names no app.
  shell::setUiLanguage(QStringLiteral("en"));
  EXPECT_EQ(methodPayApp(methodNamed(6, "支付宝")), std::nullopt);
  EXPECT_EQ(methodSubtitle(fees, true), "Fee 0.6% + ¥0.50");
  // Puts Chinese back, so that the English setting does not outlast this test.
  shell::setUiLanguage(QStringLiteral("zh"));
}

}  // namespace
}  // namespace nerovik::purchase
