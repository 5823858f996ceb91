#pragma once

#include <QDateTime>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/panel/panel_list.h"
#include "app/panel/panel_records.h"

namespace nerovik::panel {

class PanelClient;
class PanelNotifier;

// The lists whose load time the tab bar keeps, to reload a tab's list only when it is old.
enum class PanelListKind { orders, plans, notices };

// The account, notice and purchase screens' lists from the panel. The pop-up notice and the
// line rates exist only while signed in (none and empty otherwise, also when their fetch
// fails); the line rates are fetched again when the signed-in status changes.
class PanelLists {
 public:
  using ServerRates = std::map<QString, double>;

  PanelLists(PanelClient& client, PanelNotifier& session);
  ~PanelLists();
  PanelLists(const PanelLists&) = delete;
  PanelLists& operator=(const PanelLists&) = delete;

  PanelList<std::vector<Order>>& orders() { return orders_; }
  PanelList<std::vector<Plan>>& plans() { return plans_; }
  PanelList<std::vector<Notice>>& notices() { return notices_; }
  PanelList<std::optional<Notice>>& popupNotice() { return popupNotice_; }
  PanelList<ServerRates>& serverRates() { return serverRates_; }

  // When signed in: the pop-up notice, notices, plans and orders are loaded again, and the
  // load time of the last three is now. Nothing when signed out.
  void refreshPanelLists();
  const std::map<PanelListKind, QDateTime>& loadTimes() const { return loadTimes_; }
  // The tab bar forgets the load times when the user signs out.
  void clearLoadTimes() { loadTimes_.clear(); }

 private:
  QCoro::Task<std::optional<Notice>> fetchPopupNotice();
  QCoro::Task<ServerRates> fetchServerRates();
  bool signedIn() const;

  PanelClient& client_;
  PanelNotifier& session_;
  PanelList<std::vector<Order>> orders_;
  PanelList<std::vector<Plan>> plans_;
  PanelList<std::vector<Notice>> notices_;
  PanelList<std::optional<Notice>> popupNotice_;
  PanelList<ServerRates> serverRates_;
  std::map<PanelListKind, QDateTime> loadTimes_;
  bool wasSignedIn_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::panel
