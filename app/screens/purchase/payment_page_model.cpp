/*
 * Turns the state of one payment attempt into texts, flags and a QR picture that a Qt view can
 * bind to, and passes the view's button presses back. The state object reports a change through
 * the callback given to make; that redraws the code image first and then emits changed, so
 * bindings re-read a picture that already fits the new state. Texts are built when read, whereas
 * the image is cached against the code it was drawn from.
 */
#include "app/screens/purchase/payment_page_model.h"

#include <QBuffer>

#include "app/screens/purchase/money.h"
#include "app/screens/purchase/pay_code_image.h"
#include "app/screens/purchase/pay_links.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {

using shell::pickText;

// The callback reads state_, which is still unset while make runs, so make must return the state
// before the first change is reported. The body then draws once by hand, because a link or code
// can be on show before that first report.
PaymentPageModel::PaymentPageModel(Make make, std::function<void()> contactSupport, QObject* parent)
    : QObject(parent),
      state_(make([this] {
        drawCode();
        emit changed();
      })),
      contactSupport_(std::move(contactSupport)) {
  drawCode();
}

PaymentPageModel::~PaymentPageModel() = default;

// Compares with the last code, so reports that leave the code alone cost no drawing. Resolving
// yields an empty string, which clears the picture; if it ends without a code, the link differs
// from that empty string and is drawn again.
void PaymentPageModel::drawCode() {
  // While a code is fetched the box shows the spinner; otherwise the code found, or the link
  // itself so that a phone can still open it.
  const QString code = state_->resolving() ? QString() : state_->currentCode();
  if (code == drawnCode_) return;
  // Stored before drawing, so a code that payCodeImage cannot turn into an image is not tried
  // again on the next report; the picture just stays empty.
  drawnCode_ = code;
  drawnImage_.clear();
  const QImage image = code.isEmpty() ? QImage() : payCodeImage(code);
  if (image.isNull()) return;
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  drawnImage_ = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

bool PaymentPageModel::speaksOfApp() const {
  return state_->payApp().has_value() || state_->hasCode();
}

QString PaymentPageModel::title() const {
  return pickText(QStringLiteral("付款"), QStringLiteral("Payment"));
}

QString PaymentPageModel::amount() const {
  return QStringLiteral("¥") + formatMoney(state_->params().amountCents, true);
}

QString PaymentPageModel::orderLine() const {
  return pickText(QStringLiteral("订单 "), QStringLiteral("Order ")) + state_->params().tradeNo;
}

// The label is joined straight on, so the English part carries its own leading space: "WeChat Pay"
// gives "WeChat Pay can't take payments right now".
QString PaymentPageModel::refusalTitle() const {
  return state_->payLabel() +
         pickText(QStringLiteral("暂时付不了"), QStringLiteral(" can't take payments right now"));
}

// Without a refusal the quoted part is blank but the sentences around it remain, so the text has
// meaning only while refused() is true.
QString PaymentPageModel::refusalMessage() const {
  const QString said = state_->refusalMessage().value_or(QString());
  return pickText(QStringLiteral("支付平台提示：") + said +
                      QStringLiteral("\n换一种支付方式就能继续，订单会保留。"),
                  QStringLiteral("The payment platform says: ") + said +
                      QStringLiteral("\nPick another payment method to go on; the order is kept."));
}

// The order of the checks decides: resolving wins over a code, and a code over the requested app.
// With the app set to Alipay this gives "Getting the payment code", then "Scan to pay", or "No
// Alipay payment code" if none came.
QString PaymentPageModel::stateTitle() const {
  const QString app = state_->appName();
  if (state_->resolving())
    return pickText(QStringLiteral("正在获取支付码"), QStringLiteral("Getting the payment code"));
  if (state_->hasCode()) return pickText(QStringLiteral("扫码付款"), QStringLiteral("Scan to pay"));
  if (state_->params().app)
    return pickText(QStringLiteral("没有拿到") + app + QStringLiteral("付款码"),
                    QStringLiteral("No ") + app + QStringLiteral(" payment code"));
  return pickText(QStringLiteral("正在打开支付页面…"), QStringLiteral("Opening the payment page…"));
}

// Tests the same conditions in the same order as stateTitle(), so title and message describe one
// state; a new case has to go into both.
QString PaymentPageModel::stateMessage() const {
  const QString app = state_->appName();
  if (state_->resolving())
    return pickText(QStringLiteral("付完回到Nerovik，这里会自动确认。"),
                    QStringLiteral("Come back here after paying; it confirms automatically."));
  if (state_->hasCode())
    return pickText(
        QStringLiteral("用") + app + QStringLiteral("扫一扫，付完这里会自动确认。"),
        QStringLiteral("Scan with ") + app + QStringLiteral("; it confirms here after payment."));
  if (state_->params().app)
    return pickText(QStringLiteral("可以用浏览器打开支付页，在页面上选择") + app +
                        QStringLiteral("付款。付完回到Nerovik，这里会自动确认。"),
                    QStringLiteral("Open the payment page in the browser and choose ") + app +
                        QStringLiteral(" there. Come back when paid; it is confirmed here "
                                       "automatically."));
  return pickText(
      QStringLiteral("在浏览器里付款，付完回到Nerovik，这里会自动确认。"),
      QStringLiteral("Pay in your browser, then come back; it confirms automatically."));
}

QString PaymentPageModel::codeHint() const {
  const QString app = state_->appName();
  // payApp() is optional and an empty one compares unequal to wechat, so an unknown app gets the
  // general hint below.
  if (state_->payApp() == PayApp::wechat)
    return pickText(QStringLiteral("微信一般不允许从其它 App 直接拉起付款，可截图后在微信「扫一扫」"
                                   "里从相册识别，或用另一台手机扫码"),
                    QStringLiteral("WeChat usually cannot be opened for payment from another app. "
                                   "Take a screenshot and use “Scan” in WeChat to read it from "
                                   "your album, or scan it with another phone."));
  return pickText(
      QStringLiteral("用另一台手机的") + app + QStringLiteral("扫码，或复制链接在浏览器打开"),
      QStringLiteral("Scan with ") + app +
          QStringLiteral(" on another phone, or copy the link into a browser"));
}

QString PaymentPageModel::stepOne() const {
  const QString app = state_->appName();
  if (speaksOfApp())
    return pickText(QStringLiteral("打开手机") + app + QStringLiteral("，扫右边的二维码"),
                    QStringLiteral("Open ") + app +
                        QStringLiteral(" on your phone and scan the code on the right"));
  return pickText(
      QStringLiteral("用手机支付宝或微信扫右边的二维码，在手机上完成付款"),
      QStringLiteral(
          "Scan the code on the right with Alipay or WeChat on your phone and pay there"));
}

QString PaymentPageModel::caption() const {
  if (state_->resolving()) return QString();
  const QString app = state_->appName();
  if (speaksOfApp())
    return pickText(app + QStringLiteral("扫一扫"), QStringLiteral("Scan with ") + app);
  return pickText(QStringLiteral("手机扫码付款"), QStringLiteral("Scan with your phone to pay"));
}

// Needs a code and a known app. While the bare link is drawn instead, a phone camera can open it,
// so the note would be wrong there.
QString PaymentPageModel::cameraNote() const {
  if (state_->resolving() || !state_->hasCode() || !state_->payApp()) return QString();
  const QString app = state_->appName();
  return pickText(
      QStringLiteral("请打开") + app + QStringLiteral(" App 扫码，不要用手机相机"),
      QStringLiteral("Scan inside the ") + app + QStringLiteral(" app, not the phone camera"));
}

// Unlike browserWide(), this needs a requested app: for a web link with no app set it stays false,
// while browserWide() turns true once resolving ends without a code.
bool PaymentPageModel::browserCompact() const {
  return state_->noCodeYet() && state_->params().app && isWebLink(state_->params().data);
}

bool PaymentPageModel::browserWide() const {
  return isWebLink(state_->params().data) && !state_->resolving() && !state_->hasCode();
}

// Depends on the order's parameters alone, which lets the property be CONSTANT.
bool PaymentPageModel::browserRefused() const {
  return state_->params().app && isWebLink(state_->params().data);
}

bool PaymentPageModel::copyable() const {
  return isCopyableLink(state_->params().data);
}

QVariantList PaymentPageModel::alternatives() const {
  QVariantList apps;
  // The key is the untranslated value that switchApp() takes back; the label is the button's text.
  // Whatever is not alipay gets the key "wechat", so a further PayApp value needs its own key here
  // and in switchApp().
  for (PayApp app : state_->alternativeApps())
    apps.append(QVariantMap{
        {"key", app == PayApp::alipay ? QStringLiteral("alipay") : QStringLiteral("wechat")},
        {"label",
         pickText(QStringLiteral("改用"), QStringLiteral("Use ")) + payAppDisplayName(app)}});
  return apps;
}

// The property is CONSTANT, so bindings are not told to re-read these texts; wording that depends
// on the state belongs in a property that notifies. The 3 seconds are part of the wording, not
// computed from the polling interval.
QVariantMap PaymentPageModel::texts() const {
  return {
      {"waiting", pickText(QStringLiteral("等待付款结果，每 3 秒查询一次"),
                           QStringLiteral("Waiting for the payment, checking every 3 seconds"))},
      {"switchWarning",
       pickText(QStringLiteral("已切换支付方式，请勿扫描之前的二维码。如已用之前的二维码付款，"
                               "请等待到账，不要重复付款。"),
                QStringLiteral("Payment method switched: do not scan the previous QR code. If you "
                               "already paid with it, wait for the payment to arrive and do not "
                               "pay again."))},
      {"stepTwo", pickText(QStringLiteral("付完不用关窗口，这里会自动确认并刷新订阅"),
                           QStringLiteral("Keep this window open after paying; it confirms and "
                                          "refreshes your subscription"))},
      {"browser", pickText(QStringLiteral("用浏览器打开"), QStringLiteral("Open in browser"))},
      {"another", pickText(QStringLiteral("换一种支付方式"), QStringLiteral("Use another method"))},
      {"cancel", pickText(QStringLiteral("取消订单"), QStringLiteral("Cancel order"))},
      {"copy", pickText(QStringLiteral("复制链接"), QStringLiteral("Copy link"))},
      {"support", pickText(QStringLiteral("联系客服"), QStringLiteral("Contact support"))}};
}

// The key becomes a PayApp before the state's coroutine starts, so nothing in it refers to the
// view's string. The returned task is dropped; a QCoro task runs on without its handle, and
// results arrive through changed. An unknown key does nothing.
void PaymentPageModel::switchApp(const QString& key) {
  if (key == u"alipay") state_->switchApp(PayApp::alipay);
  if (key == u"wechat") state_->switchApp(PayApp::wechat);
}

void PaymentPageModel::cancelOrder() {
  state_->cancelOrder();
}

void PaymentPageModel::openInBrowser() {
  state_->openInBrowser();
}

void PaymentPageModel::copyLink() {
  state_->copyLink();
}

void PaymentPageModel::contactSupport() {
  // Calling an empty std::function throws std::bad_function_call, so a page built without a
  // support callback ignores the press.
  if (contactSupport_) contactSupport_();
}

void PaymentPageModel::useAnotherMethod() {
  state_->useAnotherMethod();
}

}  // namespace nerovik::purchase
