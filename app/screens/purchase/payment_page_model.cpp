#include "app/screens/purchase/payment_page_model.h"

#include <QBuffer>

#include "app/screens/purchase/money.h"
#include "app/screens/purchase/pay_code_image.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {

using shell::pickText;

PaymentPageModel::PaymentPageModel(Make make, QObject* parent)
    : QObject(parent), state_(make([this] {
        drawCode();
        emit changed();
      })) {
  drawCode();
}

PaymentPageModel::~PaymentPageModel() = default;

void PaymentPageModel::drawCode() {
  const QString code = state_->hasCode() ? state_->currentCode() : QString();
  if (code == drawnCode_) return;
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

QString PaymentPageModel::title() const {
  return pickText(QStringLiteral("使用") + state_->payLabel() + QStringLiteral("支付"),
                  QStringLiteral("Pay with ") + state_->payLabel());
}

QString PaymentPageModel::amount() const {
  return QStringLiteral("¥") + formatMoney(state_->params().amountCents, true);
}

QString PaymentPageModel::hint() const {
  if (!state_->hasCode()) return {};
  return pickText(QStringLiteral("请使用") + state_->appName() + QStringLiteral("扫码支付"),
                  QStringLiteral("Scan the code with ") + state_->appName());
}

QString PaymentPageModel::codeImage() const {
  return drawnImage_;
}

QVariantList PaymentPageModel::alternatives() const {
  QVariantList apps;
  for (PayApp app : state_->alternativeApps())
    apps.append(QVariantMap{
        {"key", app == PayApp::alipay ? QStringLiteral("alipay") : QStringLiteral("wechat")},
        {"name", payAppDisplayName(app)}});
  return apps;
}

QVariantMap PaymentPageModel::texts() const {
  return {
      {"checkPaid", pickText(QStringLiteral("我已支付"), QStringLiteral("I have paid"))},
      {"cancel", pickText(QStringLiteral("取消订单"), QStringLiteral("Cancel order"))},
      {"another", pickText(QStringLiteral("换个支付方式"), QStringLiteral("Use another method"))},
      {"browser", pickText(QStringLiteral("在浏览器中打开"), QStringLiteral("Open in browser"))},
      {"switchWarning",
       pickText(QStringLiteral("此订单已发起过其他方式的支付，请勿重复付款"),
                QStringLiteral("A payment of this order was started with another method; do "
                               "not pay twice"))},
      {"noCode", pickText(QStringLiteral("未能获取支付码"), QStringLiteral("No pay code found"))},
      {"resolving",
       pickText(QStringLiteral("正在获取支付码…"), QStringLiteral("Getting the pay code…"))}};
}

void PaymentPageModel::checkPaid() {
  state_->checkOrderStatus();
}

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

void PaymentPageModel::useAnotherMethod() {
  state_->useAnotherMethod();
}

}  // namespace nerovik::purchase
