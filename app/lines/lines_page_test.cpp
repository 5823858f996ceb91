// The Lines page's actions and Home's frequent-line tap against a scripted host: single and
// double choices, the latency button and the subscription refresh; Home's strip of a failed
// subscription refresh.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/lines/home_cards.h"
#include "app/lines/lines_page.h"
#include "app/lines/subscription_error_strip.h"
#include "app/runtime/event.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/sleep.h"
#include "app/shell/ui_language.h"

namespace nerovik::lines {
namespace {

using runtime::Millis;

// The app around the page: lines "A", "B" and an automatic group; what the page asked for is
// recorded in order.
class ScriptedHost final : public LinesHost {
 public:
  // Handed out as a copy by linesState. Tests change it directly, and the fake's own selections
  // move its currentLine.
  LinesState state;
  records::ConnStatus status = records::ConnStatus::off;
  bool isConnecting = false;
  std::optional<QString> refusal;
  runtime::Event* holdSelect = nullptr;  // selectLine waits for it when set
  // How far a test must advance the clock before a group delay test ends.
  Millis testTakes{100};
  std::optional<QString> refreshError;
  bool refreshThrows = false;

  std::vector<std::string> calls;
  std::vector<QString> toasts;
  std::vector<QString> errors;
  std::function<void()> lastRetry;
  int groupTests = 0;
  int refreshes = 0;

  // A is current and not Auto, so automatic selection starts off. The automatic pick uses B, which
  // tells the line it leaves behind apart from A.
  ScriptedHost() {
    state.ready = true;
    state.lines = {{"A", "HK", "SS", {}}, {"B", "JP", "SS", {}}};
    state.currentLine = "A";
    state.autoPickName = "Auto";
    state.autoPickNow = "B";
  }

  LinesState linesState() const override { return state; }
  QCoro::Task<void> setAutoSelect(bool on) override {
    calls.push_back(on ? "auto on" : "auto off");
    // Switching off leaves the line the automatic pick was using as the current one, here B.
    state.currentLine = on ? state.autoPickName : state.autoPickNow;
    co_return;
  }
  QCoro::Task<void> selectLine(std::string name) override {
    // Recorded before the wait, so a test can see the request while the choice is held;
    // currentLine moves only after the release.
    calls.push_back("select " + name);
    if (holdSelect) co_await holdSelect->wait();
    state.currentLine = name;
  }
  void showToast(const QString& text, const QString& icon) override {
    toasts.push_back(text + " [" + icon + "]");
  }
  records::ConnStatus connectionStatus() const override { return status; }
  bool connecting() const override { return isConnecting; }
  QCoro::Task<std::optional<QString>> toggleConnection() override {
    calls.push_back("toggle");
    // The call is recorded at once, but a refusal comes back only after the clock has advanced by
    // 10 ms.
    auto wait = runtime::sleepFor(Millis(10));
    co_await wait;
    co_return refusal;
  }
  void showErrorWithAction(const QString& text, std::function<void()> retry) override {
    errors.push_back(text);
    lastRetry = std::move(retry);
  }
  void openHomeTab() override { calls.push_back("home"); }
  QCoro::Task<void> testGroupDelays() override {
    ++groupTests;
    auto wait = runtime::sleepFor(testTakes);
    co_await wait;
  }
  QCoro::Task<std::optional<QString>> refreshSubscription() override {
    ++refreshes;
    auto wait = runtime::sleepFor(Millis(10));
    co_await wait;
    // Thrown after the sleep, so the failure arrives while the page's refresh is waiting and its
    // busy flag is set.
    if (refreshThrows) throw std::runtime_error("broken");
    co_return refreshError;
  }
};

// Members are destroyed in reverse order, so the page goes before the host it points to. The page
// sits behind a pointer so that a test can close it early.
class LinesPageTest : public ::testing::Test {
 protected:
  runtime::ManualClock clock;
  ScriptedHost host;
  std::unique_ptr<LinesPage> page = std::make_unique<LinesPage>(host);

  // Only for names in the host's list: the result is dereferenced without a check.
  LineItem line(const std::string& name) { return *host.state.lineByName(name); }
};

TEST_F(LinesPageTest, ATapSelectsAnotherLineAndSaysSo) {
  // The returned task can be dropped, as a QCoro task starts at once and runs on without an
  // awaiter. The fake's selectLine does not wait here, so the whole choice is over when the call
  // returns.
  page->chooseLine(line("B"));
  EXPECT_EQ(host.calls, std::vector<std::string>{"select B"});
  EXPECT_EQ(host.toasts, std::vector<QString>{"已切换到 B [flight_takeoff]"});
  EXPECT_FALSE(page->choosing());
}

TEST_F(LinesPageTest, TwoTapsWithin500msConnectAndOpenHome) {
  page->chooseLine(line("B"));
  // The last millisecond that still makes the next tap a repeat.
  clock.advance(Millis(499));
  page->chooseLine(line("B"));
  // The second tap finds B current: nothing to select, no second toast.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"select B", "toggle", "home"}));
  EXPECT_EQ(host.toasts.size(), 1u);
  // The toggle sleeps for 10 ms, so a refusal could not show up before this.
  clock.advance(Millis(10));
  EXPECT_TRUE(host.errors.empty());  // the connection started: no refusal

  // While connected a double choice only opens Home; 500 ms apart is no double choice.
  host.status = records::ConnStatus::on;
  clock.advance(Millis(1000));
  page->chooseLine(line("A"));
  // This tap comes exactly 500 ms after the first, so it is no repeat, and it finds A current:
  // nothing happens. It still becomes the tap to measure from, so the one 100 ms later is a repeat
  // and opens Home, without a toggle because the status is on.
  clock.advance(Millis(500));
  page->chooseLine(line("A"));
  clock.advance(Millis(100));
  page->chooseLine(line("A"));
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"select B", "toggle", "home", "select A", "home"}));
}

TEST_F(LinesPageTest, ARefusedConnectionIsShown) {
  host.refusal = "套餐已过期";
  // A is current already, so the first tap selects nothing. The second comes 0 ms later and
  // connects.
  page->chooseLine(line("A"));
  page->chooseLine(line("A"));
  clock.advance(Millis(10));
  EXPECT_EQ(host.errors, std::vector<QString>{"套餐已过期"});
  // A connect already on the way is not started twice.
  host.isConnecting = true;
  // Starts a new pair. Without the gap the next tap would be a repeat of the earlier ones, and
  // Home would open three times instead of twice.
  clock.advance(Millis(1000));
  page->chooseLine(line("A"));
  page->chooseLine(line("A"));
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "toggle"), 1);
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "home"), 2);
}

TEST_F(LinesPageTest, ASecondTapWhileTheFirstSelectsShowsNoToastAndConnectsAfterwards) {
  runtime::Event selected;
  host.holdSelect = &selected;
  page->chooseLine(line("B"));
  clock.advance(Millis(200));
  // Within 500 ms and with the first choice still held, this call only sets repeatSeen and
  // returns. It selects nothing itself.
  page->chooseLine(line("B"));
  EXPECT_TRUE(page->choosing());
  EXPECT_EQ(host.calls, std::vector<std::string>{"select B"});
  // Resumes the held choice before returning, so the checks below need no clock step. The first
  // tap's coroutine now sees repeatSeen, skips the toast and connects.
  selected.set();
  EXPECT_TRUE(host.toasts.empty());
  EXPECT_EQ(host.calls, (std::vector<std::string>{"select B", "toggle", "home"}));
  EXPECT_FALSE(page->choosing());
  // Lets the toggle's 10 ms sleep end before the test does.
  clock.advance(Millis(10));
}

TEST_F(LinesPageTest, TheCurrentLineAgainLaterDoesNothingUnlessAutomaticSelectionIsOn) {
  page->chooseLine(line("A"));
  EXPECT_TRUE(host.calls.empty());
  EXPECT_TRUE(host.toasts.empty());

  // Past the 500 ms limit, so the next tap on A is not taken for a double one.
  clock.advance(Millis(600));
  host.state.currentLine = "Auto";  // automatic selection on, using B
  // Switching off makes B current, so A has to be selected after it, although the host had A as
  // its line at the start.
  page->chooseLine(line("A"));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"auto off", "select A"}));
  EXPECT_EQ(host.toasts, std::vector<QString>{"已切换到 A [flight_takeoff]"});
}

TEST_F(LinesPageTest, APageClosedDuringTheChoiceShowsNothing) {
  runtime::Event selected;
  host.holdSelect = &selected;
  page->chooseLine(line("B"));
  // Marks the flags dead while selectLine is still waiting. The coroutine keeps its own share of
  // them and can resume.
  page.reset();
  // The choice wakes up, finds the page gone and ends before the toast. The selection already
  // asked of the host still takes effect.
  selected.set();
  EXPECT_EQ(host.calls, std::vector<std::string>{"select B"});
  EXPECT_TRUE(host.toasts.empty());
}

TEST_F(LinesPageTest, TheLatencyButtonRunsOneTestAtATime) {
  std::vector<bool> drawn;
  // Keeps the flag's value at each redraw: one true at the start and one false at the end. The
  // ignored second press adds no entry.
  page->setOnChanged([&] { drawn.push_back(page->testing()); });
  page->testLatency();
  page->testLatency();
  EXPECT_TRUE(page->testing());
  EXPECT_EQ(host.groupTests, 1);
  clock.advance(Millis(100));
  EXPECT_FALSE(page->testing());
  EXPECT_EQ(drawn, (std::vector<bool>{true, false}));
  page->testLatency();
  EXPECT_EQ(host.groupTests, 2);
  // The callback refers to the local `drawn`, so the second test is allowed to finish while that
  // still exists.
  clock.advance(Millis(100));
}

TEST_F(LinesPageTest, RefreshSaysHowItWentAndOffersARetry) {
  page->refreshSubscription();
  // Dropped because the first refresh is still running, which is why the host counts one refresh
  // below.
  page->refreshSubscription();
  EXPECT_TRUE(page->refreshing());
  clock.advance(Millis(10));
  EXPECT_FALSE(page->refreshing());
  EXPECT_EQ(host.refreshes, 1);
  // The empty brackets are the empty icon name the page passes for this toast.
  EXPECT_EQ(host.toasts, std::vector<QString>{"订阅已更新 []"});

  host.refreshError = "订阅地址无效";
  page->refreshSubscription();
  clock.advance(Millis(10));
  EXPECT_EQ(host.errors, std::vector<QString>{"订阅地址无效"});
  ASSERT_TRUE(host.lastRetry);
  host.refreshError.reset();
  // Presses the message's button. It starts the third refresh, after the successful one and the
  // refused one, and goes through the same busy flag.
  host.lastRetry();
  EXPECT_TRUE(page->refreshing());
  clock.advance(Millis(10));
  EXPECT_EQ(host.refreshes, 3);
  EXPECT_EQ(host.toasts.back(), "订阅已更新 []");
}

// Awaiting the task rethrows its exception here, where the test can note it; from a dropped task
// it would go unnoticed. `threw` must outlive the wait.
QCoro::Task<void> catchInto(QCoro::Task<void> task, bool* threw) {
  try {
    co_await std::move(task);
  } catch (const std::exception&) {
    *threw = true;
  }
}

TEST_F(LinesPageTest, AFailingRefreshClearsTheFlagAndReachesTheCaller) {
  host.refreshThrows = true;
  bool threw = false;
  catchInto(page->refreshSubscription(), &threw);
  // The exception comes only after the fake's 10 ms. The page clears its flag and then passes the
  // exception on.
  clock.advance(Millis(10));
  EXPECT_TRUE(threw);
  EXPECT_FALSE(page->refreshing());
  EXPECT_TRUE(host.toasts.empty());
}

TEST_F(LinesPageTest, EnglishTexts) {
  shell::setUiLanguage("en");
  page->chooseLine(line("B"));
  page->refreshSubscription();
  // The refresh words its toast when it ends, so the language must stay English until the clock
  // has moved.
  clock.advance(Millis(10));
  // The language outlives a single test, so it goes back to Chinese for those that expect Chinese
  // texts.
  shell::setUiLanguage("zh");
  EXPECT_EQ(host.toasts,
            (std::vector<QString>{"Switched to B [flight_takeoff]", "Subscription updated []"}));
}

TEST_F(LinesPageTest, AFrequentLineTapSelectsWithoutConnecting) {
  bool homeShown = true;
  // Reads `homeShown` at each call, so changing the variable later acts as Home going away.
  const auto shown = [&homeShown] { return homeShown; };
  chooseFrequentLine(host, host.state, line("B"), shown);
  // The current line: nothing.
  chooseFrequentLine(host, host.state, line("B"), shown);
  EXPECT_EQ(host.calls, std::vector<std::string>{"select B"});
  EXPECT_EQ(host.toasts, std::vector<QString>{"已切换到 B [flight_takeoff]"});

  // Automatic selection on: off first, then the tapped line, even the one it was using.
  host.state.currentLine = "Auto";
  homeShown = false;
  chooseFrequentLine(host, host.state, line("B"), shown);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"select B", "auto off", "select B"}));
  EXPECT_EQ(host.toasts.size(), 1u);  // Home had gone
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "toggle"), 0);
}

TEST(SubscriptionStripTextTest, TheImportFailureFirstThenTheAccountsWhileItsDataIsMissing) {
  const QString refused = "订阅地址无效";
  const QString accountDown = "账户信息加载失败";
  // `shown` without a value means that no strip is expected. An import error of blanks only, as in
  // the row with two spaces, counts as none.
  const struct {
    std::optional<QString> importError;
    bool accountMissing;
    std::optional<QString> accountError;
    std::optional<QString> shown;
  } cases[] = {
      {std::nullopt, false, std::nullopt, std::nullopt},
      {refused, false, std::nullopt, refused},  // a panel text is shown as it is
      {refused, true, accountDown, refused},
      {std::nullopt, true, accountDown, accountDown},
      // The account's error only counts while its data is missing.
      {std::nullopt, false, accountDown, std::nullopt},
      {std::nullopt, true, std::nullopt, std::nullopt},
      {QString("  "), false, std::nullopt, std::nullopt},
      // Anything else is worded as a failed subscription update, not as a generic failure.
      {QString("Exception: bad state 7"), false, std::nullopt,
       QString("订阅更新失败，请稍后重试，仍失败请联系客服")},
  };
  // The texts after << print the import error and the account flag on a failure, which helps to
  // tell which row it was.
  for (const auto& c : cases)
    EXPECT_EQ(subscriptionStripText(c.importError, c.accountMissing, c.accountError), c.shown)
        << c.importError.value_or("none").toStdString() << " " << c.accountMissing;
  shell::setUiLanguage("en");
  EXPECT_EQ(subscriptionStripText(QString("bad state 7"), false, std::nullopt),
            "Subscription update failed. Please retry; contact support if it keeps failing");
  shell::setUiLanguage("zh");
}

TEST_F(LinesPageTest, HomesSubscriptionStripRetriesOnceAtATimeAndSaysHowItWent) {
  SubscriptionErrorStrip strip(host);
  // Counts the strip's signals, to show that it announces a new text but not a repeated one.
  int changes = 0;
  QObject::connect(&strip, &SubscriptionErrorStrip::changed, [&changes] { ++changes; });
  EXPECT_FALSE(strip.shown());
  strip.setErrors(QString("订阅地址无效"), false, std::nullopt);
  EXPECT_TRUE(strip.shown());
  EXPECT_EQ(strip.text(), "订阅地址无效");
  EXPECT_EQ(changes, 1);
  strip.setErrors(QString("订阅地址无效"), false, std::nullopt);
  EXPECT_EQ(changes, 1);  // the same text again changes nothing

  // A failing retry: busy until it ends, a second tap meanwhile ignored, the error offered again.
  host.refreshError = "订阅地址无效";
  strip.retry();
  EXPECT_TRUE(strip.busy());
  strip.retry();
  clock.advance(Millis(10));
  EXPECT_FALSE(strip.busy());
  // One refresh for two retries: the second came while the strip was busy.
  EXPECT_EQ(host.refreshes, 1);
  EXPECT_EQ(host.errors, std::vector<QString>{"订阅地址无效"});
  EXPECT_TRUE(host.lastRetry);

  // A retry that works toasts; the strip goes when the import's error is cleared.
  host.refreshError.reset();
  strip.retry();
  clock.advance(Millis(10));
  EXPECT_EQ(host.toasts, std::vector<QString>{"订阅已更新 []"});
  strip.setErrors(std::nullopt, false, std::nullopt);
  EXPECT_FALSE(strip.shown());

  // The text follows the interface language.
  strip.setErrors(QString("bad state 7"), false, std::nullopt);
  shell::setUiLanguage("en");
  strip.languageChanged();
  EXPECT_TRUE(strip.text().startsWith("Subscription update failed"));
  // setErrors is not called again, so the Chinese wording comes from languageChanged and the error
  // the strip already had.
  shell::setUiLanguage("zh");
  strip.languageChanged();
  EXPECT_TRUE(strip.text().startsWith("订阅更新失败"));
}

}  // namespace
}  // namespace nerovik::lines
