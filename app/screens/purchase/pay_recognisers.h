#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/screens/purchase/purchase_records.h"

namespace nerovik::purchase {

// Form fields in page order; a later field of the same name replaces the earlier value in place.
using FormFields = std::vector<std::pair<QString, QString>>;
void setFormField(FormFields& fields, const QString& name, const QString& value);
// name=value pairs joined by "&", both sides percent-encoded: a query or a form body.
QString encodeFormFields(const FormFields& fields);

// The next request a gateway page leads to. A GET carries its fields in the URL already.
struct GatewayHop {
  QUrl url;
  QString method = QStringLiteral("GET");
  FormFields form;
  // How the hop was found, for the log.
  QString via;
  bool operator==(const GatewayHop&) const = default;
};

// The host names the pay patterns embed; settings with these defaults.
struct PayHosts {
  QString alipayQr = QStringLiteral("qr.alipay.com");
  QString alipayMobile = QStringLiteral("mclient.alipay.com");
  QString wechatCheckout = QStringLiteral("wx.tenpay.com");
};
// The hosts the recognisers use; setting them compiles the patterns once again.
void setPayHosts(const PayHosts& hosts);

// "&amp;" to "&", then "\/" to "/".
QString unescapeLink(const QString& text);
// The text with its escapes undone, then that text percent-decoded.
QStringList linkVariants(const QString& text);
// The first pay code (a QR payload the pay app reads) in the text, of the app when given.
std::optional<QString> findPayCode(const QString& text, std::optional<PayApp> app = {});
// The first pay-app link (deep link or the app's mobile checkout) in the text.
std::optional<QString> findAppLink(const QString& text, std::optional<PayApp> app = {});

// The attributes of one tag: keys lower-cased, later duplicates win, values as written.
std::map<QString, QString> parseAttributes(const QString& attributes);
struct FormMatch {
  QString attributes;
  QString body;
};
std::vector<FormMatch> formsOf(const QString& html);
std::optional<FormMatch> findFormByIdOrName(const QString& html, const QString& name);
// The hop a form's submission makes: POST with the fields as body, else GET with the fields
// merged into the target's query.
GatewayHop formHop(const QUrl& page, const std::map<QString, QString>& formAttributes,
                   const FormFields& fields, const QString& via);
// The form submitted by the first form-submit script of the text, as the submit pattern names it.
struct SubmitCall {
  bool found = false;
  std::optional<QString> formName;
};
SubmitCall findSubmitCall(const QString& script);
// Where a page sends the browser next: a refresh tag, a script location, an auto-submitted form.
std::optional<GatewayHop> nextHop(const QUrl& page, const QString& html);

// The title, white space collapsed, cut to 40 characters and "…".
QString pageTitle(const QString& html);
// The visible text of a page.
QString htmlToText(const QString& html);
// The refusal a gateway answered with: a JSON error object's message or a notice page's text.
std::optional<QString> gatewayErrorText(const QString& body);

// The payloads a page hands to QR drawing scripts and image services, in order, unique.
QStringList qrPayloads(const QString& html);
bool isUsableLink(const QString& text);
std::optional<QString> firstUsableLink(const QStringList& candidates, PayApp app);

}  // namespace nerovik::purchase
