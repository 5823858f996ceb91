/*
 * Joins the page's view to its state: the state is built with a callback that emits changed(), and
 * the fixed labels are picked here by language.
 */
#include "app/screens/purchase/browser_pay_page_model.h"

#include "app/shell/ui_language.h"

namespace nerovik::purchase {

using shell::pickText;

BrowserPayPageModel::BrowserPayPageModel(Make make, QObject* parent)
    : QObject(parent), state_(make([this] { emit changed(); })) {}

BrowserPayPageModel::~BrowserPayPageModel() = default;

// The keys are what the view looks up, so renaming one here means renaming it there. The property
// has no change signal.
QVariantMap BrowserPayPageModel::texts() const {
  return {
      {"title", pickText(QStringLiteral("在浏览器中支付"), QStringLiteral("Pay in the browser"))},
      {"hint", pickText(QStringLiteral("请在浏览器中完成支付，完成后此页面会自动更新"),
                        QStringLiteral("Finish the payment in your browser; this page updates "
                                       "on its own afterwards"))},
      {"checkPaid", pickText(QStringLiteral("我已支付"), QStringLiteral("I have paid"))},
      {"cancel", pickText(QStringLiteral("取消订单"), QStringLiteral("Cancel order"))},
      {"another", pickText(QStringLiteral("换个支付方式"), QStringLiteral("Use another method"))}};
}

}  // namespace nerovik::purchase
