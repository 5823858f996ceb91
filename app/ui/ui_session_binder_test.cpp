/*
 * Drives the binder through its public methods and reads the results back as UiSession properties,
 * the way QML sees them. Time comes from a manual clock and no event loop is turned between a step
 * and its check, so signals, waits and cell changes have to reach the session within the call that
 * causes them.
 */
#include "app/ui/ui_session_binder.h"

#include <gtest/gtest.h>

#include <QVariant>
#include <optional>

#include "app/runtime/manual_clock.h"
#include "app/state/startup_signal.h"
#include "app/ui/shell_tabs.h"
#include "app/ui/ui_session.h"

namespace nerovik::ui {
namespace {

using runtime::Millis;

// Fills both user and subscription, since the binder shows the email and plan only when these are
// present as well as the status.
panel::PanelState signedIn(const QString& email, const QString& plan) {
  panel::PanelState state;
  state.status = records::AuthStatus::loggedIn;
  state.user = panel::PanelUser{};
  state.user->email = email;
  state.subscription = panel::UserSubscription{};
  state.subscription->planName = plan;
  return state;
}

// Sets nothing but the status, for cases where the route alone matters.
panel::PanelState withStatus(records::AuthStatus status) {
  panel::PanelState state;
  state.status = status;
  return state;
}

class UiSessionBinderTest : public ::testing::Test {
 protected:
  int route() const { return session_.property("authStatus").toInt(); }
  QString email() const { return session_.property("email").toString(); }
  QString plan() const { return session_.property("planName").toString(); }
  bool connected() const { return session_.property("connected").toBool(); }

  // Declared first, so it exists before the other members and is destroyed after them. The session
  // and tabs come before the binder because it keeps references to them.
  runtime::ManualClock clock_;
  UiSession session_;
  ShellTabs tabs_;
  UiSessionBinder binder_{session_, tabs_};
};

// The splash stays until start-up is done, whatever the panel says meanwhile; then the status
// picks the route, an unknown one counting as signed out.
TEST_F(UiSessionBinderTest, SplashUntilStartupIsDoneThenTheSignInStatusPicksTheRoute) {
  struct Case {
    const char* name;
    panel::PanelState state;
    int route;
  };
  const Case cases[] = {
      {"unknown", withStatus(records::AuthStatus::unknown), 1},
      {"signed out", withStatus(records::AuthStatus::loggedOut), 1},
      {"signed in", signedIn("a@example.com", "Pro"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own binder: once start-up is done a binder never returns to the splash,
    // so a shared one would fail the first check of the second case.
    UiSession session;
    ShellTabs tabs;
    UiSessionBinder binder(session, tabs);
    state::StartupSignal signal;
    binder.showPanelState(c.state);
    binder.leaveSplashWhen(signal);
    // Five seconds without the signal must still show the splash, so this step has to stay below
    // the wait limit.
    clock_.advance(Millis(5000));
    EXPECT_EQ(session.property("authStatus").toInt(), 0);
    signal.markReady();
    EXPECT_EQ(session.property("authStatus").toInt(), c.route);
  }
}

TEST_F(UiSessionBinderTest, AStartupThatHangsLeavesTheSplashAfterTheWaitLimit) {
  state::StartupSignal signal;
  binder_.showPanelState(withStatus(records::AuthStatus::loggedOut));
  binder_.leaveSplashWhen(signal);
  // One millisecond short of the limit the route is still 0; the next millisecond completes the
  // wait and gives 1, without markReady() being called.
  clock_.advance(state::StartupSignal::kWaitLimit - Millis(1));
  EXPECT_EQ(route(), 0);
  clock_.advance(Millis(1));
  EXPECT_EQ(route(), 1);
}

TEST_F(UiSessionBinderTest, FollowsSignInAndSignOutAndSignOutReturnsTheShellHome) {
  binder_.startupDone();
  binder_.showPanelState(signedIn("a@example.com", "Pro"));
  EXPECT_EQ(route(), 2);
  EXPECT_EQ(email(), "a@example.com");
  EXPECT_EQ(plan(), "Pro");

  // Moves the shell away from Home and three levels deep, so that the reset to Home and depth 1
  // after sign-out can be seen.
  tabs_.switchTab(records::EnumIndex(records::NvTab::orders));
  tabs_.setStackDepth(3);
  panel::Order pending;
  pending.status = panel::OrderStatus::pending;
  panel::Order done;
  done.status = panel::OrderStatus::completed;
  // Two of the three orders are pending, so the badge counts 2; the completed one is left out.
  binder_.showOrders({pending, done, pending});
  EXPECT_EQ(session_.property("pendingOrders").toInt(), 2);

  // An expired sign-in keeps the cached user but is signed out all the same.
  panel::PanelState expired = signedIn("a@example.com", "Pro");
  expired.status = records::AuthStatus::loggedOut;
  binder_.showPanelState(expired);
  EXPECT_EQ(route(), 1);
  EXPECT_EQ(email(), "");
  EXPECT_EQ(plan(), "");
  EXPECT_EQ(session_.property("pendingOrders").toInt(), 0);
  EXPECT_EQ(tabs_.current(), records::NvTab::home);
  EXPECT_EQ(tabs_.stackDepth(), 1);

  // Signing in again needs no second startupDone(): the route goes straight from 1 to 2.
  binder_.showPanelState(signedIn("b@example.com", "Basic"));
  EXPECT_EQ(route(), 2);
  EXPECT_EQ(email(), "b@example.com");
}

TEST_F(UiSessionBinderTest, ConnectedFollowsTheRunningTime) {
  // The cell's value is itself optional: it starts empty, which must show as not connected before
  // any change is heard.
  state::StateCell<std::optional<std::int64_t>> runTime{"runTime", std::nullopt};
  binder_.followRunning(runTime);
  EXPECT_FALSE(connected());
  runTime.set(std::optional<std::int64_t>(1000));
  EXPECT_TRUE(connected());
  runTime.set(std::optional<std::int64_t>(2000));  // ticking while connected
  EXPECT_TRUE(connected());
  runTime.set(std::optional<std::int64_t>());
  EXPECT_FALSE(connected());
}

}  // namespace
}  // namespace nerovik::ui
