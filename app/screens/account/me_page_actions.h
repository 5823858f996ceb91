#pragma once
// The Me page's own calls: starting the next traffic period and opening the web dashboard.
#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>

#include "app/panel/panel_fwd.h"

namespace nerovik::account {

// POST "/api/v1/user/newPeriod" without a body.
QCoro::Task<> startNewPeriod(panel::PanelClient& client);
// POST "/api/v1/user/getQuickLoginUrl" with {"redirect": "dashboard"}: the signed-in address of
// the dashboard ("" when the panel sends none). It carries a login token: it is opened, never
// logged or shown.
QCoro::Task<QString> getQuickLoginUrl(panel::PanelClient& client);

struct PageToast {
  QString text;
  bool error = false;
  bool operator==(const PageToast&) const = default;
};

// Asks for the dashboard address and opens it with `openUrl` (which accepts only http(s) and
// says whether a browser took it); the toast to show.
QCoro::Task<PageToast> openWebDashboard(panel::PanelClient& client,
                                        std::function<bool(const QString&)> openUrl);

}  // namespace nerovik::account
