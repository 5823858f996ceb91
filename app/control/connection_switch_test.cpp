// The connect switch on a manual clock with stand-ins for the panel session and the controller:
// which texts refuse a connection, in which order the checks run, and what a pass changes.
#include "app/control/connection_switch.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/control/core_settings_test_support.h"
#include "app/runtime/event.h"
#include "app/runtime/manual_clock.h"
#include "app/shell/classify_error.h"
#include "app/shell/ui_language.h"
#include "app/state/app_actions.h"
#include "app/state/app_global_state.h"
#include "app/state/app_providers.h"
#include "app/storage/preferences_store.h"

namespace nerovik::control {
namespace {

const char* kInitializedKey = state::AppActions::kSystemProxyInitializedKey;

// The switch only asks whether the groups are empty, so one named group is enough.
records::Group someGroup() {
  records::Group group;
  group.name = "Proxy";
  return group;
}

// The switch with the app-wide state, a preferences file and scripted answers of the panel
// session and the controller. `calls` records what the switch asked for, in order.
struct Switchboard {
  // The expected texts are the English ones, and without `init` each toggle would stop at the
  // "Getting ready…" answer.
  Switchboard() {
    shell::setUiLanguage(QStringLiteral("en"));
    providers.init.set(true);
  }
  // The language is process-wide, so it is put back for the tests that follow.
  ~Switchboard() { shell::setUiLanguage(QStringLiteral("zh")); }

  runtime::ManualClock clock;
  QTemporaryDir home;
  state::AppGlobalState global;
  // Placed between `global` and `providers` so that the settings are loaded before the providers
  // are built over them.
  bool ready = testing::loadEmptySettings(global);
  state::AppProviders providers{global};
  storage::PreferencesStore store{home.path()};

  std::optional<panel::UserSubscription> subscription;
  // What the subscription refresh does: fill the groups, fail, change the subscription, wait.
  std::function<void()> onRefresh;
  // Null lets the refresh finish without suspending; an event holds it open until the test sets
  // it.
  runtime::Event* refreshWaitsFor = nullptr;
  std::optional<std::string> runningStateFailure;
  std::vector<std::string> calls;

  // Declared after everything it refers to. The callbacks read the board's fields when called, so
  // a test may change `subscription` or `onRefresh` after the board is made.
  ConnectionSwitch connection{ConnectionSwitch::Parts{
      providers, [this] { return subscription; }, [this] { return refresh(); },
      [this] { return pointGlobal(); }, [this](bool running) { return setRunning(running); },
      store.instance()}};

  QCoro::Task<> refresh() {
    calls.push_back("refreshSubscription");
    // The call is recorded before the wait, so a test can see that the refresh was asked for while
    // it is still suspended.
    if (refreshWaitsFor) co_await refreshWaitsFor->wait();
    if (onRefresh) onRefresh();
  }
  QCoro::Task<> pointGlobal() {
    calls.push_back("pointGlobalAtCurrentLine");
    co_return;
  }
  QCoro::Task<> setRunning(bool running) {
    calls.push_back(running ? "updateRunningState on" : "updateRunningState off");
    // Thrown before the run time changes: a failed switch leaves the board in its former state,
    // though the call has been recorded.
    if (runningStateFailure) throw std::runtime_error(*runningStateFailure);
    if (running) {
      // Only the presence of a value counts as connected, so 0 serves as well as any other number.
      providers.runTime.set(std::optional<std::int64_t>(0));
    } else {
      providers.runTime.set(std::optional<std::int64_t>());
    }
    co_return;
  }
  void fillGroups() { providers.groups.set(std::vector<records::Group>{someGroup()}); }
};

// An empty `text` stands for success, for an ignored toggle and for a throw alike; `done` and
// `thrown` tell an unfinished or failed run from these.
struct Answer {
  bool done = false;
  std::optional<QString> text;
  std::optional<std::string> thrown;
};

// The parameters are copied into the coroutine's frame, so the shared answer stays valid even if
// the caller drops its copy while the toggle is suspended.
QCoro::Task<> collect(ConnectionSwitch* connection, std::shared_ptr<Answer> answer) {
  try {
    auto toggling = connection->toggleConnection();
    answer->text = co_await std::move(toggling);
  } catch (const std::exception& failure) {
    answer->thrown = failure.what();
  }
  answer->done = true;
}

std::shared_ptr<Answer> toggle(Switchboard& board) {
  auto answer = std::make_shared<Answer>();
  // QCoro tasks start at once and run on after their Task object is gone. A toggle that never
  // suspends has therefore filled in the answer by the time this call returns.
  collect(&board.connection, answer);
  return answer;
}

// The other fields keep their defaults, with which a positive plan id passes as usable and 0 as no
// plan.
panel::UserSubscription plan(std::int64_t planId) {
  panel::UserSubscription subscription;
  subscription.planId = planId;
  return subscription;
}

// The first two rows give more than one reason to refuse, which pins the order of the tests: plan
// 0 that has also expired asks the user to buy, and an expired plan with 100 of 100 used reports
// the expiry.
TEST(ConnectionSwitchTest, APlanThatCannotBeUsedIsRefusedWithItsReason) {
  struct Case {
    const char* title;
    std::int64_t planId;
    bool expired;
    std::int64_t transferEnable;
    std::int64_t used;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"no plan, also expired", 0, true, 0, 0, "No active plan, please buy one first"},
      {"expired and used up", 4, true, 100, 100, "Your plan has expired, please renew first"},
      {"used up", 4, false, 100, 100, "Your traffic is used up, please renew first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Switchboard board;
    // With lines present no refresh is due, so the refusal can only come from the plan check.
    board.fillGroups();
    board.subscription = plan(c.planId);
    // One second before the manual clock's present is already expired; no real time has to pass.
    if (c.expired) board.subscription->expiredAt = board.clock.now().addSecs(-1);
    board.subscription->transferEnable = c.transferEnable;
    board.subscription->d = c.used;
    const auto answer = toggle(board);
    ASSERT_TRUE(answer->done);
    EXPECT_EQ(answer->text, QString::fromUtf8(c.refusal));
    // The refusal comes before the refresh, the pointing and the switching, so none of them may
    // have been asked for.
    EXPECT_TRUE(board.calls.empty());
    EXPECT_FALSE(board.providers.connecting.value());
    EXPECT_FALSE(board.providers.runTime.value().has_value());
  }
}

// An expired plan and empty groups would each get in the way of connecting. The single recorded
// call shows that neither was looked into and that the global group was not pointed anywhere.
TEST(ConnectionSwitchTest, DisconnectingSkipsEveryCheck) {
  Switchboard board;
  board.providers.runTime.set(std::optional<std::int64_t>(5));
  board.subscription = plan(4);
  board.subscription->expiredAt = board.clock.now().addDays(-1);  // groups empty too
  const auto answer = toggle(board);
  EXPECT_EQ(answer->text, std::nullopt);
  EXPECT_EQ(board.calls, (std::vector<std::string>{"updateRunningState off"}));
  EXPECT_FALSE(board.providers.runTime.value().has_value());
}

// No subscription is not a refusal as long as there are lines. The recorded order also matters:
// the current line is pointed at before the running state changes.
TEST(ConnectionSwitchTest, WithLinesAndNoAccountTheConnectionIsTurnedOn) {
  Switchboard board;
  board.fillGroups();
  const auto answer = toggle(board);
  EXPECT_EQ(answer->text, std::nullopt);
  EXPECT_EQ(board.calls,
            (std::vector<std::string>{"pointGlobalAtCurrentLine", "updateRunningState on"}));
  EXPECT_TRUE(board.providers.runTime.value().has_value());
}

// Each row starts without groups, which forces the refresh, and then swaps in the subscription the
// refresh leaves. The last row goes from no subscription to plan 0 and gets the purchase text,
// which shows that the answer rests on the state after the refresh.
TEST(ConnectionSwitchTest, WithoutLinesTheSubscriptionIsRefreshedFirst) {
  struct Case {
    const char* title;
    std::optional<panel::UserSubscription> before;
    // What the refresh leaves: groups filled, and the subscription then.
    bool fills;
    std::optional<panel::UserSubscription> after;
    std::optional<const char*> refusal;
  };
  const std::vector<Case> cases = {
      {"the refresh brings lines", plan(4), true, plan(4), std::nullopt},
      {"no account after it", std::nullopt, false, std::nullopt,
       "Cannot load your account, please check your network and retry"},
      {"a plan but no lines", plan(4), false, plan(4),
       "No nodes yet, please refresh the subscription later"},
      {"the account turns out to have no plan", std::nullopt, false, plan(0),
       "No active plan, please buy one first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Switchboard board;
    board.subscription = c.before;
    // Capturing the loop's locals by reference holds because nothing suspends here: the refresh
    // has ended before the turn does.
    board.onRefresh = [&board, &c] {
      if (c.fills) board.fillGroups();
      board.subscription = c.after;
    };
    const auto answer = toggle(board);
    ASSERT_TRUE(answer->done);
    if (c.refusal) {
      EXPECT_EQ(answer->text, QString::fromUtf8(*c.refusal));
      // A refusal after the refresh ends the attempt there, with no pointing and no switching.
      EXPECT_EQ(board.calls, (std::vector<std::string>{"refreshSubscription"}));
    } else {
      EXPECT_EQ(answer->text, std::nullopt);
      EXPECT_EQ(board.calls,
                (std::vector<std::string>{"refreshSubscription", "pointGlobalAtCurrentLine",
                                          "updateRunningState on"}));
    }
  }
}

// The first two blocks fail in steps that turn exceptions into texts, the third in one that does
// not. In each the flag must be down again, or the switch would stay blocked.
TEST(ConnectionSwitchTest, FailuresBecomeTextsForTheUser) {
  {
    SCOPED_TRACE("the refresh fails");
    Switchboard board;
    board.onRefresh = [] { throw std::runtime_error("connection refused"); };
    const auto answer = toggle(board);
    // The expected text goes through the same classifier, so this pins the prefix and the
    // subscription stage without repeating the classifier's wording.
    const QString classified = shell::classifyError(QStringLiteral("connection refused"),
                                                    shell::NvErrorStage::subscription, false)
                                   .message();
    EXPECT_EQ(answer->text, QStringLiteral("Failed to load nodes: ") + classified);
    EXPECT_FALSE(board.providers.connecting.value());
  }
  {
    SCOPED_TRACE("the running state fails");
    Switchboard board;
    board.fillGroups();
    board.runningStateFailure = "listener failed";
    const auto answer = toggle(board);
    // The same message under another stage: errors of the switching step are worded for connecting
    // and carry no prefix about nodes.
    EXPECT_EQ(answer->text, shell::userErrorText(QStringLiteral("listener failed"),
                                                 shell::NvErrorStage::connect));
    EXPECT_FALSE(board.providers.connecting.value());
  }
  {
    SCOPED_TRACE("an error outside the handled steps passes on");
    Switchboard board;
    // The subscription is read in the checks before either try block is entered, so the exception
    // travels through toggleConnection() itself. The null preferences are not reached.
    ConnectionSwitch broken(ConnectionSwitch::Parts{
        board.providers,
        []() -> std::optional<panel::UserSubscription> {
          throw std::runtime_error("no panel session");
        },
        [&board] { return board.refresh(); }, [&board] { return board.pointGlobal(); },
        [&board](bool running) { return board.setRunning(running); }, nullptr});
    auto answer = std::make_shared<Answer>();
    collect(&broken, answer);
    // The original exception arrives unchanged, as the switch rethrows it after lowering the flag.
    EXPECT_EQ(answer->thrown, "no panel session");
    EXPECT_FALSE(board.providers.connecting.value());
  }
}

TEST(ConnectionSwitchTest, ASecondToggleWhileOneRunsDoesNothingAndBeforeStartUpItWaits) {
  Switchboard board;
  runtime::Event refreshed;
  // Holds the first toggle inside its refresh, with `connecting` up, while the second one is made.
  board.refreshWaitsFor = &refreshed;
  board.onRefresh = [&board] { board.fillGroups(); };
  const auto first = toggle(board);
  EXPECT_FALSE(first->done);
  EXPECT_TRUE(board.providers.connecting.value());
  const auto second = toggle(board);
  ASSERT_TRUE(second->done);
  EXPECT_EQ(second->text, std::nullopt);
  // An ignored toggle and a completed one both answer with no text. That the refresh appears only
  // once shows the second stopped at the flag.
  EXPECT_EQ(board.calls, (std::vector<std::string>{"refreshSubscription"}));
  // The first toggle is expected to resume and finish within this call, since the next line
  // already looks at its answer.
  refreshed.set();
  ASSERT_TRUE(first->done);
  EXPECT_EQ(first->text, std::nullopt);
  EXPECT_FALSE(board.providers.connecting.value());
  EXPECT_TRUE(board.providers.runTime.value().has_value());

  Switchboard early;
  // Undoes what the board's constructor set, to stand for the time before start-up has finished.
  early.providers.init.set(false);
  early.fillGroups();
  const auto answer = toggle(early);
  EXPECT_EQ(answer->text, QStringLiteral("Getting ready…"));
  // The start-up answer is given before the flag is raised, so an early press does not show as
  // connecting.
  EXPECT_FALSE(early.providers.connecting.value());
  EXPECT_TRUE(early.calls.empty());
}

TEST(ConnectionSwitchTest, TheFirstConnectionOnAMachineTurnsTheSystemProxySettingOnOnce) {
  Switchboard board;
  board.fillGroups();
  auto network = board.providers.networkSetting.value();
  network.systemProxy = false;
  board.providers.networkSetting.set(network);
  // Plan 0 makes this attempt fail the checks although lines exist. The subscription is then
  // removed so that the later toggles pass.
  const auto refused = [&] {
    board.subscription = plan(0);
    auto answer = toggle(board);
    board.subscription.reset();
    return answer;
  }();
  EXPECT_TRUE(refused->text.has_value());
  EXPECT_FALSE(board.providers.networkSetting.value().systemProxy);  // no pass yet
  // The key must be absent, not merely false: a refused attempt writes nothing.
  EXPECT_FALSE(board.store.instance()->getBool(kInitializedKey).has_value());

  toggle(board);  // on
  EXPECT_TRUE(board.providers.networkSetting.value().systemProxy);
  EXPECT_EQ(board.store.instance()->getBool(kInitializedKey), true);
  // Compared with the copy taken before connecting, to show that only the one field was changed.
  EXPECT_EQ(board.providers.networkSetting.value().bypassDomain,
            network.bypassDomain);  // the rest kept

  toggle(board);  // off
  // Read again so that the set below starts from the current settings, not from the copy made
  // before the first connection.
  network = board.providers.networkSetting.value();
  network.systemProxy = false;  // the user turns it off afterwards
  board.providers.networkSetting.set(network);
  toggle(board);  // on again
  // The key is already true by the second connection, so the setting stays as the user left it.
  EXPECT_FALSE(board.providers.networkSetting.value().systemProxy);
}

}  // namespace
}  // namespace nerovik::control
