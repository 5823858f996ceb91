/*
 * Opens the payment link in the browser and words the page's texts, while the order itself is
 * followed by watch_. Both openInBrowser and the watch report through changed_, after which the
 * labels are read again.
 */
#include "app/screens/purchase/browser_pay_page_state.h"

#include <utility>

#include "app/screens/purchase/money.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {

using shell::pickText;

// The link is trimmed because strict parsing would otherwise trip over surrounding blanks. The
// watch's callback uses changed_, so changed_ has to stay declared before watch_: it is then built
// earlier and destroyed later.
BrowserPayPageState::BrowserPayPageState(QString tradeNo, std::int64_t amountCents, QString link,
                                         std::optional<QString> methodName,
                                         panel::PanelClient& client, PurchaseHost& host,
                                         OpenBrowser openBrowser, OrderWatch::Close close,
                                         std::function<void()> changed)
    : amountCents_(amountCents),
      link_(link.trimmed()),
      methodName_(std::move(methodName)),
      host_(host),
      openBrowser_(std::move(openBrowser)),
      changed_(std::move(changed)),
      watch_(std::move(tradeNo), client, host, std::move(close), [this] { changed_(); }) {}

bool BrowserPayPageState::hasPayLink() const {
  const QUrl url(link_, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

// The link is checked before the opener is called, and an empty opener counts as a failure instead
// of throwing. opened_ is never set back, so a later failed try still leaves the "again" label.
void BrowserPayPageState::openInBrowser() {
  const bool done = hasPayLink() && openBrowser_ && openBrowser_(QUrl(link_, QUrl::StrictMode));
  if (done) {
    opened_ = true;
    host_.showToast(
        pickText(QStringLiteral("已在浏览器打开，支付完成后这里会自动更新"),
                 QStringLiteral("Opened in your browser; this page updates automatically "
                                "after payment")),
        false);
  } else {
    host_.showToast(
        pickText(QStringLiteral("无法打开浏览器"), QStringLiteral("Cannot open the browser")),
        true);
  }
  changed_();
}

QString BrowserPayPageState::amountText() const {
  return QStringLiteral("¥") + formatMoney(amountCents_, true);
}

// A missing and an empty method name both fall back to the general wording.
QString BrowserPayPageState::methodText() const {
  if (methodName_ && !methodName_->isEmpty()) return *methodName_;
  return pickText(QStringLiteral("支付页面"), QStringLiteral("payment page"));
}

QString BrowserPayPageState::mainButtonLabel() const {
  return opened_ ? pickText(QStringLiteral("再次打开浏览器支付"),
                            QStringLiteral("Open the browser again"))
                 : pickText(QStringLiteral("打开浏览器支付"), QStringLiteral("Pay in the browser"));
}

}  // namespace nerovik::purchase
