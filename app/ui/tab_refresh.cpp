/*
 * Limits how often selecting a tab reloads its data: the tab gives a provider name, and the name's
 * last stamp decides whether the refresh runs.
 */
#include "app/ui/tab_refresh.h"

#include "app/runtime/clock.h"

namespace nerovik::ui {

void refreshIfStale(TabRefreshStamps& stamps, const std::string& provider,
                    const ProviderRefresh& refresh, const ProviderExists& exists) {
  const QDateTime now = runtime::appClock().now();
  auto& all = stamps.stamps();
  auto last = all.find(provider);
  // At 59,999 ms the call is skipped; at 60,000 ms it goes on.
  if (last != all.end() && last->second.msecsTo(now) < 60'000) return;
  // Stamped before the refresh runs, so a nested call for the same provider returns early.
  all[provider] = now;
  if (exists(provider)) refresh(provider);
}

std::string tabDataProvider(records::NvTab tab) {
  switch (tab) {
    case records::NvTab::plans:
      return "plansProvider";
    case records::NvTab::orders:
      return "ordersProvider";
    case records::NvTab::notices:
      return "noticesProvider";
    // The empty name makes refreshTabData do nothing for such a tab.
    default:
      return {};
  }
}

void refreshTabData(TabRefreshStamps& stamps, records::NvTab tab, const ProviderRefresh& refresh,
                    const ProviderExists& exists) {
  const std::string provider = tabDataProvider(tab);
  if (!provider.empty()) refreshIfStale(stamps, provider, refresh, exists);
}

}  // namespace nerovik::ui
