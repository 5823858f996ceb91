/*
 * Turns the panel's payment methods into the entries a buyer chooses from, and words their icons
 * and subtitles. The built-in and remote switches are merged first. Splitting then looks up a
 * method's switch by id, falls back to its name, and builds the new entry names from what is left
 * once the pay apps' words are removed. Icons and subtitles are worked out later from the finished
 * entry, where an app set by the split outranks the words in its name. The static patterns are the
 * one thing kept between calls, and the subtitle's wording follows the current interface language.
 */
#include "app/screens/purchase/payment_methods.h"

#include <QRegularExpression>

#include "app/screens/purchase/money.h"
#include "app/screens/purchase/pay_links.h"
#include "app/screens/purchase/payment_start.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {
namespace {

using shell::pickText;

// Alternatives are tried from left to right, so a longer word has to stand before its own
// beginning: with 微信 ahead of 微信支付, removing the word would leave 支付 behind in the name.
const QRegularExpression& payWords() {
  static const QRegularExpression pattern(
      QStringLiteral(R"re(支付宝|微信支付|微信|alipay|wechat\s*pay|wechat|wxpay|weixin)re"),
      QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

// The entry is a copy, so id, fees and payment stay those of the method, and just the app and the
// name differ.
PaymentMethod entryFor(const PaymentMethod& method, PayApp app, const QString& label,
                       const QString& remainder) {
  PaymentMethod entry = method;
  entry.app = app;
  const QString word =
      app == PayApp::alipay ? QStringLiteral("支付宝") : QStringLiteral("微信支付");
  // A configured label wins outright and drops the remainder. Otherwise "Fast" gives 支付宝-Fast, and
  // an empty remainder gives the bare word without a dash.
  entry.name = !label.isEmpty() ? label : remainder.isEmpty() ? word : word + u'-' + remainder;
  return entry;
}

}  // namespace

std::map<int, panel::PaySwitch> paySplitsWith(const std::map<int, panel::PaySwitch>& remote) {
  std::map<int, panel::PaySwitch> splits{{2, panel::PaySwitch{true, {}, {}, true, false}}};
  // A remote entry replaces the whole switch rather than single fields, so a disabled one for
  // method 2 turns the built-in split off.
  for (const auto& [id, paySwitch] : remote)
    splits[id] = paySwitch;
  return splits;
}

// Lower-casing first lets "AliPay" match. "alipay+wxpay" names both, "Alipay" alone does not.
bool mentionsBothPayApps(const QString& name) {
  const QString lower = name.toLower();
  const bool alipay =
      lower.contains(QStringLiteral("支付宝")) || lower.contains(QLatin1String("alipay"));
  bool wechat = false;
  for (const QString& word : {QStringLiteral("微信"), QStringLiteral("wechat"),
                              QStringLiteral("wxpay"), QStringLiteral("weixin")})
    wechat = wechat || lower.contains(word);
  return alipay && wechat;
}

// 支付宝/微信 (快速) becomes (快速): the note names no app and is kept, the two words turn into blanks, and
// the slash left at the edge is stripped. A name made of nothing but pay words and separators
// comes out empty, which callers take as "no remainder".
QString cleanMethodName(const QString& text) {
  static const QRegularExpression brackets(QStringLiteral(R"re([（(【\[][^）)】\]]*[）)】\]])re"));
  static const QRegularExpression blanks(QStringLiteral(R"re(\s+)re"));
  static const QRegularExpression edges(
      QStringLiteral(R"re(^[\s/、|,，:：·_\-－—–+＋&]+|[\s/、|,，:：·_\-－—–+＋&]+$)re"));
  QString result;
  qsizetype last = 0;
  // Brackets go before the single words. "Card (Alipay)" loses the whole group, whereas removing
  // the word first would leave an empty pair of brackets.
  for (auto it = brackets.globalMatch(text); it.hasNext();) {
    const auto match = it.next();
    result += text.mid(last, match.capturedStart(0) - last);
    result +=
        payWords().match(match.captured(0)).hasMatch() ? QStringLiteral(" ") : match.captured(0);
    last = match.capturedEnd(0);
  }
  // The text after the last bracket, or the whole text when there was none.
  result += text.mid(last);
  result.replace(payWords(), QStringLiteral(" "));
  result.replace(blanks, QStringLiteral(" "));
  result.replace(edges, QString());
  return result.trimmed();
}

// "Alipay - Fast" gives "Fast". In "Fast-Alipay" nothing remains after the dash, so the whole name
// is cleaned and again gives "Fast".
QString methodNameRemainder(const QString& name) {
  static const QRegularExpression dash(QStringLiteral("[-－—–]"));
  const auto match = dash.match(name);
  if (match.hasMatch()) {
    const QString after = cleanMethodName(name.mid(match.capturedEnd(0)));
    if (!after.isEmpty()) return after;
  }
  return cleanMethodName(name);
}

std::vector<PaymentMethod> splitPaymentMethods(const std::vector<PaymentMethod>& methods,
                                               const std::map<int, panel::PaySwitch>& splits) {
  std::vector<PaymentMethod> result;
  for (const PaymentMethod& method : methods) {
    // An entry that already has its app passes unchanged, so running the split over its own result
    // does not multiply entries.
    if (method.app) {
      result.push_back(method);
      continue;
    }
    std::optional<panel::PaySwitch> paySwitch;
    // A switch found by id decides even when it is off; the name is consulted just for methods
    // without one.
    if (const auto found = splits.find(static_cast<int>(method.id)); found != splits.end())
      paySwitch = found->second;
    else if (mentionsBothPayApps(method.name))
      paySwitch = panel::PaySwitch::bothChannels();
    if (!paySwitch || !paySwitch->split) {
      result.push_back(method);
      continue;
    }
    const QString remainder = methodNameRemainder(method.name);
    // Alipay comes before WeChat. A split switch with both flags off adds no entry, which takes
    // the method out of the list.
    if (paySwitch->alipay)
      result.push_back(entryFor(method, PayApp::alipay, paySwitch->alipayLabel, remainder));
    if (paySwitch->wxpay)
      result.push_back(entryFor(method, PayApp::wechat, paySwitch->wxpayLabel, remainder));
  }
  return result;
}

std::optional<PayApp> methodPayApp(const PaymentMethod& method) {
  // The blank keeps the two fields apart, so the end of one and the start of the other cannot form
  // a word together.
  return payAppForMethod(method.app, method.payment + u' ' + method.name, QString());
}

QString methodIconName(const PaymentMethod& method) {
  const auto app = methodPayApp(method);
  if (app == PayApp::alipay) return QStringLiteral("account_balance_wallet");
  if (app == PayApp::wechat) return QStringLiteral("qr_code_2");
  return QStringLiteral("payments");
}

QString methodSubtitle(const PaymentMethod& method, bool wide) {
  QStringList parts;
  if (method.handlingFeePercent > 0) {
    QString percent = QString::number(method.handlingFeePercent, 'g', 15);
    // A whole number gets a decimal, 3 showing as 3.0%, but a value in exponent form is left
    // alone, since ".0" after the exponent would garble it.
    if (!percent.contains(u'.') && !percent.contains(u'e')) percent += QStringLiteral(".0");
    parts << percent + u'%';
  }
  if (method.handlingFeeFixedCents > 0)
    parts << QStringLiteral("¥") + formatMoney(method.handlingFeeFixedCents, true);
  const QString fee = parts.isEmpty()
                          ? QString()
                          : pickText(QStringLiteral("手续费 "), QStringLiteral("Fee ")) +
                                parts.join(QStringLiteral(" + "));
  QString hint;
  // Asked before the app, so a crypto method gets the browser hint whatever else its name says.
  if (isCryptoMethod(method.name, method.payment)) {
    hint = pickText(QStringLiteral("虚拟币支付，需跳转浏览器完成"),
                    QStringLiteral("Crypto: pay in the browser"));
  } else {
    const auto app = methodPayApp(method);
    const QString windowHint =
        pickText(QStringLiteral("扫码，或在窗口里打开支付页"),
                 QStringLiteral("Scan, or open the payment page in a window"));
    // A method without an app gets a hint only when it has no fee; with one, the fee stands alone.
    if (app == PayApp::alipay)
      hint = wide ? windowHint
                  : pickText(QStringLiteral("手机上直接打开支付宝"),
                             QStringLiteral("Opens Alipay on this phone"));
    else if (app == PayApp::wechat)
      hint = wide ? pickText(QStringLiteral("用手机微信扫码"),
                             QStringLiteral("Scan with WeChat on your phone"))
                  : pickText(QStringLiteral("手机上直接打开微信"),
                             QStringLiteral("Opens WeChat on this phone"));
    else if (fee.isEmpty())
      hint = wide ? windowHint
                  : pickText(QStringLiteral("跳转到支付页面"),
                             QStringLiteral("Go to the payment page"));
  }
  if (hint.isEmpty()) return fee;
  if (fee.isEmpty()) return hint;
  return hint + QStringLiteral(" · ") + fee;
}

}  // namespace nerovik::purchase
