#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>
#include <set>
#include <vector>

#include "app/screens/purchase/purchase_records.h"

namespace nerovik::purchase {

// What walking a payment link found: a pay code, a pay-app link, the apps a cashier page
// offers, or the gateway's refusal. The empty answer has none of them.
struct PageResolution {
  std::optional<QString> code;
  std::optional<QString> message;
  std::set<PayApp> offers;
  std::optional<QString> appLink;
  // The app that was asked for.
  std::optional<PayApp> app;
  // "direct", "code", "qr-param", "generic-qr", "app-link", "offers" or "error".
  std::optional<QString> how;
  bool operator==(const PageResolution&) const = default;
};

// One resolution of a payment link, for an app or for whichever the gateway offers.
struct AppResolution {
  std::optional<PayApp> app;
  PageResolution resolution;
};

// Walks payment links; the payment page's seam to the network.
class PaymentLinkResolver {
 public:
  virtual ~PaymentLinkResolver() = default;
  // Without an app first; when a cashier offers apps, again for the preferred one (else Alipay,
  // else WeChat) with the first answer's offers.
  virtual QCoro::Task<std::vector<AppResolution>> resolveAll(QString link,
                                                             std::optional<PayApp> preferred) = 0;
  virtual QCoro::Task<PageResolution> resolveFor(QString link, std::optional<PayApp> app) = 0;
};

}  // namespace nerovik::purchase
