#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "app/screens/purchase/page_resolution.h"
#include "app/screens/purchase/pay_recognisers.h"

namespace nerovik::purchase {

// What one step of the walk through a gateway decided: an answer that ends the walk, or the
// hop to take next; and the log lines it wrote (links only in their log forms).
struct WalkStep {
  std::optional<PageResolution> answer;
  std::optional<GatewayHop> hop;
  // The hop picks an app on a cashier page.
  bool cashierChoice = false;
  QStringList log;
};

// "[alipay] " / "[wechat] " / "[any] ".
QString walkTag(std::optional<PayApp> app);
// The answer with a code or app link, logged with its step text and the link's short form.
PageResolution loggedResult(std::optional<PayApp> app, const QString& step, PageResolution found,
                            QStringList& log);

// A link that is itself a pay code ends the walk before any request.
std::optional<PageResolution> directCode(const QString& link, std::optional<PayApp> app,
                                         QStringList& log);
// A fetch that ended at a redirect to a pay app's address.
WalkStep analyseRedirect(const QUrl& at, const QString& target, std::optional<PayApp> app);
// A fetched page: code, QR payload, refusal, generic QR, cashier choice, next hop, app link, or
// nothing usable. Pure, so that it can run off the UI thread.
WalkStep analysePage(const QUrl& at, const QString& body, std::optional<PayApp> app,
                     bool cashierMet);
// Before a hop is taken: its address may be the code, or lead out of the web.
WalkStep checkHop(const QUrl& at, const GatewayHop& hop, std::optional<PayApp> app);

}  // namespace nerovik::purchase
