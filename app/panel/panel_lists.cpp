#include "app/panel/panel_lists.h"

#include "app/panel/panel_client.h"
#include "app/panel/panel_endpoints.h"
#include "app/panel/panel_notifier.h"
#include "app/runtime/clock.h"

namespace nerovik::panel {

PanelLists::PanelLists(PanelClient& client, PanelNotifier& session)
    : client_(client),
      session_(session),
      orders_([this] { return fetchOrders(client_); }),
      plans_([this] { return fetchPlans(client_); }),
      notices_([this] { return fetchNotices(client_); }),
      popupNotice_([this] { return fetchPopupNotice(); }),
      serverRates_([this] { return fetchServerRates(); }),
      wasSignedIn_(signedIn()) {
  session_.onStateChanged([this, alive = alive_](const PanelState&) {
    if (!*alive || signedIn() == wasSignedIn_) return;
    wasSignedIn_ = signedIn();
    serverRates_.invalidate();
  });
}

PanelLists::~PanelLists() {
  *alive_ = false;
}

bool PanelLists::signedIn() const {
  return session_.state().status == records::AuthStatus::loggedIn;
}

void PanelLists::refreshPanelLists() {
  if (!signedIn()) return;
  popupNotice_.invalidate();
  notices_.invalidate();
  plans_.invalidate();
  orders_.invalidate();
  const QDateTime now = runtime::appClock().now();
  for (PanelListKind kind : {PanelListKind::notices, PanelListKind::plans, PanelListKind::orders})
    loadTimes_[kind] = now;
}

QCoro::Task<std::optional<Notice>> PanelLists::fetchPopupNotice() {
  if (!signedIn()) co_return std::nullopt;
  try {
    auto fetching = fetchNotices(client_, 1);
    const std::vector<Notice> first = co_await std::move(fetching);
    if (first.empty()) co_return std::nullopt;
    co_return first.front();
  } catch (const std::exception&) {
    co_return std::nullopt;  // no pop-up rather than an error over the home screen
  }
}

QCoro::Task<PanelLists::ServerRates> PanelLists::fetchServerRates() {
  ServerRates rates;
  if (!signedIn()) co_return rates;
  try {
    auto fetching = fetchServers(client_);
    const std::vector<ServerRecord> servers = co_await std::move(fetching);
    for (const ServerRecord& server : servers) {
      if (server.rate) rates[server.name] = *server.rate;
    }
  } catch (const std::exception&) {
    rates.clear();  // the lines show no rates rather than an error
  }
  co_return rates;
}

}  // namespace nerovik::panel
