#pragma once

#include <QDateTime>
#include <functional>
#include <map>
#include <string>

#include "app/records/enums.h"

namespace nerovik::ui {

// When each tab's data provider was last refreshed, by the provider's debug name. Cleared on
// sign-out, so that the next visits load fresh data.
class TabRefreshStamps {
 public:
  std::map<std::string, QDateTime>& stamps() { return stamps_; }
  void clear() { stamps_.clear(); }

 private:
  std::map<std::string, QDateTime> stamps_;
};

using ProviderRefresh = std::function<void(const std::string& provider)>;
using ProviderExists = std::function<bool(const std::string& provider)>;

// Refreshes `provider` unless it was refreshed less than 60 s ago. A provider that does not exist
// yet is stamped but not refreshed: its first build loads fresh data anyway.
void refreshIfStale(TabRefreshStamps& stamps, const std::string& provider,
                    const ProviderRefresh& refresh, const ProviderExists& exists);

// The data provider a tab refreshes when it is selected (plans, orders, notices); empty for the
// tabs without one.
std::string tabDataProvider(records::NvTab tab);

void refreshTabData(TabRefreshStamps& stamps, records::NvTab tab, const ProviderRefresh& refresh,
                    const ProviderExists& exists);

}  // namespace nerovik::ui
