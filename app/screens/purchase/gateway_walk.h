#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>
#include <set>
#include <vector>

#include "app/screens/purchase/page_resolution.h"

namespace nerovik::purchase {

// The bounds of one walk through a gateway.
struct WalkLimits {
  qint64 bodyBytes = 400'000;
  int hops = 6;
  // Requests per hop, redirects included.
  int requests = 8;
  // Without a byte from the server.
  std::chrono::milliseconds connect{6000};
  // One request, answer and body.
  std::chrono::milliseconds response{8000};
  std::chrono::milliseconds walk{12'000};
};

// Which servers a walk may talk to. The gateway's pages can send the walk anywhere (redirects,
// refresh tags, scripts, forms), so hosts that are or resolve to loopback, link-local or private
// addresses are refused. `allowed` ("host:port") admits exactly those endpoints anyway: tests'
// fixture servers, nothing else.
struct WalkAddressPolicy {
  std::set<QString> allowed;
};

// The browser-like walk of payment links: its own network client and cookie jar per
// resolution, redirects followed by hand, every step logged through payLog.
class GatewayWalker final : public PaymentLinkResolver {
 public:
  explicit GatewayWalker(WalkLimits limits = {}, WalkAddressPolicy policy = {});

  QCoro::Task<std::vector<AppResolution>> resolveAll(QString link,
                                                     std::optional<PayApp> preferred) override;
  QCoro::Task<PageResolution> resolveFor(QString link, std::optional<PayApp> app) override;

 private:
  WalkLimits limits_;
  WalkAddressPolicy policy_;
};

// An address a walk may not reach on its own: loopback, link-local, private, unspecified.
bool isInternalAddress(const QString& address);

}  // namespace nerovik::purchase
