#pragma once

#include <qcoro/qcorotask.h>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/control/tray_menu.h"
#include "app/panel/panel_records.h"
#include "app/records/enums.h"
#include "app/state/subscription.h"

namespace platform::tray {
class Tray;
struct MenuEntry;
}  // namespace platform::tray

namespace nerovik::desktop {

class RecentTrayLines;

// The figures of a plan the tooltip shows, computed by the app's shared helpers: the whole days
// until a date, the traffic left of a subscription, and a byte count as number and unit.
struct PlanFigures {
  std::function<std::int64_t(const QDateTime&)> daysUntil;
  std::function<std::int64_t(const panel::UserSubscription&)> remainingTraffic;
  std::function<std::pair<std::string, std::string>(std::int64_t)> formatBytes;

  bool complete() const { return daysUntil && remainingTraffic && formatBytes; }
};

// The tray icon, its tooltip and its menu, rebuilt from the tray state: show the window, connect
// or disconnect, the recent lines, the proxy mode, support, exit. Rebuilds never overlap; updates
// that arrive during one collapse into one more rebuild with the newest state; so does a line
// remembered anywhere in the app. After destroy() nothing is shown any more.
class DesktopTrayMenu : public control::TrayMenu {
 public:
  static constexpr std::size_t kTooltipMost = 120;

  struct Parts {
    ::platform::tray::Tray& tray;
    std::string iconFile;
    RecentTrayLines& recentLines;
    std::function<void()> showWindow;
    // A refusal or error text for the user; none when the switch was carried out.
    std::function<QCoro::Task<std::optional<std::string>>()> toggleConnection;
    std::function<void(const std::string&)> showMessage;
    std::function<void(records::Mode)> setMode;
    std::function<void(const std::string& line)> selectLine;
    std::function<QCoro::Task<>()> exit;
    std::function<void(const std::string&)> log;
    // Whether the panel session is signed in; read at each rebuild. The recent lines and the
    // line in the tooltip are an account's: signed out, or without this, neither is shown.
    std::function<bool()> signedIn = {};
    // Whether support can be reached (the current bootstrap configuration); without this the
    // menu has no support entry.
    std::function<bool()> supportOffered = {};
    // Opens the support chat or page once the window is shown; none: the window only.
    std::function<void()> contactSupport = {};
    // The signed-in account's subscription, for the tooltip's plan line; none without one.
    std::function<std::optional<panel::UserSubscription>()> subscription = {};
    // Without all three figures the tooltip has no plan line.
    PlanFigures planFigures = {};
  };

  explicit DesktopTrayMenu(Parts parts);

  void update(const state::TrayState& state, state::AppProviders& providers) override;
  void update(const state::TrayState& state);
  // The same state again, e.g. after the recent lines changed.
  void refresh();
  void destroy();

  // The line the user switched to from the tray: remembered and selected.
  void switchToLine(const std::string& name);

 private:
  void rebuild(const state::TrayState& state);
  std::vector<::platform::tray::MenuEntry> menuFor(const state::TrayState& state,
                                                   const std::vector<std::string>& lines,
                                                   const std::string& current, bool support) const;
  void onChosen(const std::string& id);
  QCoro::Task<> connectEntry();

  Parts parts_;
  std::optional<state::TrayState> latest_;
  bool busy_ = false;
  bool again_ = false;
  bool disposed_ = false;
  state::Subscription recentFollow_;
};

// The tooltip's plan line for a subscription with a plan (plan id 1 or more): its end and its
// traffic, e.g. "3 days left · 1.5 GB left"; none without a plan.
std::optional<std::string> planLine(const panel::UserSubscription& subscription,
                                    const PlanFigures& figures, bool english);

// The tooltip's text cut to `most` characters: a longer one keeps `most` - 1 and ends in "…".
std::string cutTooltip(const std::string& text, std::size_t most);

}  // namespace nerovik::desktop
