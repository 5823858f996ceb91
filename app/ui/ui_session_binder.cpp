/*
 * Turns panel state, the core's running time and the end of start-up into the property values of
 * UiSession. Panel changes and start-up meet in showRoute(), the one place here that writes
 * authStatus. The two coroutines hold plain pointers to the binder, so it must still exist when
 * they resume.
 */
#include "app/ui/ui_session_binder.h"

#include <qcoro/qcorotask.h>
#include <algorithm>
#include <exception>

#include "app/panel/panel_lists.h"
#include "app/panel/panel_notifier.h"
#include "app/records/enums.h"
#include "app/state/startup_signal.h"
#include "app/ui/shell_tabs.h"
#include "app/ui/ui_session.h"

namespace nerovik::ui {
namespace {

// These values are what authStatus carries to the shell. shownStatus_ also starts at 0, so nothing
// is written while the splash stays.
constexpr int kSplash = 0;
constexpr int kSignedOut = 1;
constexpr int kSignedIn = 2;

// The order list once signed in; a failed read leaves the badge as it is.
QCoro::Task<> readOrders(UiSessionBinder* binder, panel::PanelLists* lists) {
  try {
    auto reading = lists->orders().read();
    const auto orders = co_await std::move(reading);
    binder->showOrders(orders);
  } catch (const std::exception&) {
    // The Orders tab shows the error when opened.
  }
}

QCoro::Task<> leaveSplashWhenReady(UiSessionBinder* binder, state::StartupSignal* signal) {
  auto waiting = signal->wait();
  co_await std::move(waiting);
  binder->startupDone();
}

}  // namespace

UiSessionBinder::UiSessionBinder(UiSession& session, ShellTabs& tabs)
    : session_(session), tabs_(tabs) {}

void UiSessionBinder::follow(panel::PanelNotifier& panelSession, panel::PanelLists& lists,
                             state::Readable<std::optional<std::int64_t>>& runTime) {
  showPanelState(panelSession.state());
  followRunning(runTime);
  panelSession.onStateChanged([this, lists = &lists](const panel::PanelState& state) {
    // Compared before showPanelState() overwrites panel_; afterwards both sides would be equal and
    // a sign-in would never start the order read.
    const bool signedInNow = state.status == records::AuthStatus::loggedIn &&
                             panel_.status != records::AuthStatus::loggedIn;
    showPanelState(state);
    if (signedInNow) readOrders(this, lists);
  });
  leaveSplashWhen(state::startupReady());
}

void UiSessionBinder::leaveSplashWhen(state::StartupSignal& signal) {
  leaveSplashWhenReady(this, &signal);
}

void UiSessionBinder::followRunning(state::Readable<std::optional<std::int64_t>>& runTime) {
  showRunning(runTime.value().has_value());
  // The outer test covers a notification without a value, the inner one a running time that is
  // empty; both count as not connected.
  runTimeSubscription_ = runTime.listen(
      [this](const auto&, const auto& next) { showRunning(next && next->has_value()); });
}

// The status decides, not the presence of a user: a signed-out state that still carries one shows
// an empty email and plan, and its pending count drops to 0.
void UiSessionBinder::showPanelState(const panel::PanelState& state) {
  panel_ = state;
  const bool signedIn = state.status == records::AuthStatus::loggedIn;
  session_.setProperty("email", signedIn && state.user ? state.user->email : QString());
  session_.setProperty("planName",
                       signedIn && state.subscription ? state.subscription->planName : QString());
  if (!signedIn) showOrders({});
  showRoute();
}

void UiSessionBinder::showRunning(bool running) {
  session_.setProperty("connected", running);
}

void UiSessionBinder::showOrders(const std::vector<panel::Order>& orders) {
  const auto pending = std::count_if(orders.begin(), orders.end(), [](const panel::Order& order) {
    return order.status == panel::OrderStatus::pending;
  });
  session_.setProperty("pendingOrders", static_cast<int>(pending));
}

void UiSessionBinder::startupDone() {
  startupDone_ = true;
  showRoute();
}

void UiSessionBinder::showRoute() {
  int status = kSplash;
  if (startupDone_) {
    status = panel_.status == records::AuthStatus::loggedIn ? kSignedIn : kSignedOut;
  }
  // Repeated panel states for the same route stop here, so a refresh while signed in does not
  // reset the tabs. Only a step from 2 to 1 does.
  if (status == shownStatus_) return;
  // The next sign-in opens the main screen on Home with fresh tab data.
  if (shownStatus_ == kSignedIn) tabs_.resetAfterSignOut();
  shownStatus_ = status;
  session_.setAuthStatus(status);
}

}  // namespace nerovik::ui
