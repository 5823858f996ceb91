/*
 * Holds the rules behind the home screen: plain functions that turn settings and widths into
 * display values, and one coroutine that turns the server list into a rate map. None keeps state
 * between calls.
 */
#include "app/state/home_screen.h"

#include <algorithm>
#include <exception>

namespace nerovik::state {

ConnectState connectionState(const ConnectionInfo& info, bool connecting, bool ready) {
  return {info.status, connecting, !ready};
}

QuickSettings quickSettingsOf(const records::DraylConfig& patch,
                              const records::NetworkProps& network,
                              const records::AppSettingProps& app,
                              const records::ThemeProps& theme) {
  QuickSettings settings;
  settings.isGlobal = patch.mode == records::Mode::global;
  settings.tunEnable = patch.tun.enable;
  settings.systemProxy = network.systemProxy;
  settings.autoLaunch = app.autoLaunch;
  settings.themeMode = theme.themeMode;
  settings.locale = app.locale;
  return settings;
}

bool hasUnseenNotice(std::optional<std::int64_t> latestNoticeId,
                     std::optional<std::int64_t> seenNoticeId) {
  // An empty seen id differs from a loaded one, so a first notice counts as unseen. Ids are
  // compared for equality only, not for order.
  return latestNoticeId.has_value() && latestNoticeId != seenNoticeId;
}

double pageBottomSpace(bool wideLayout, bool canContactSupport, double bottomInset) {
  if (wideLayout) return canContactSupport ? 86 : 20;
  return (canContactSupport ? 160 : 100) + bottomInset;
}

HomeCardLayout homeCardLayout(double width) {
  constexpr double kMinVisual = 340, kMaxVisual = 420, kMinStatus = 260;
  constexpr double kRowHeight = 236, kStackedHeight = 436;
  HomeCardLayout layout;
  // Width 760 gives 349.6 for the visual and leaves 410.4. The lower bound holds up to about 739
  // and the upper from about 913, so the cards stack exactly when the width is under 340 + 260 =
  // 600.
  layout.visualWidth = std::clamp(width * 0.46, kMinVisual, kMaxVisual);
  layout.remainingWidth = width - layout.visualWidth;
  layout.sideBySide = layout.remainingWidth >= kMinStatus;
  layout.visualHeight = kRowHeight;
  layout.cardHeight = layout.sideBySide ? kRowHeight : kStackedHeight;
  return layout;
}

QCoro::Task<std::map<std::string, double>> serverRates(bool loggedIn, ServerList& servers) {
  std::map<std::string, double> rates;
  if (!loggedIn) co_return rates;
  std::vector<PanelServer> list;
  try {
    list = co_await servers.fetchServers();
  } catch (const std::exception&) {
    co_return rates;
  }
  // If two rated servers share a name, the later one's rate stays.
  for (const auto& server : list)
    if (server.rate) rates[server.name] = *server.rate;
  co_return rates;
}

}  // namespace nerovik::state
