// Connecting without a usable plan, through the app's connect switch and the fake panel: the
// refusal offers renewing the current plan or buying one, and the offer leads to the right
// place.
#include "app/screens/purchase/purchase_gate.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/control/connection_switch.h"
#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "app/screens/purchase/purchase_lists.h"
#include "app/screens/purchase/recording_host.h"
#include "app/shell/ui_language.h"
#include "app/state/app_global_state.h"
#include "app/state/app_providers.h"
#include "app/storage/blob_store.h"
#include "app/storage/credential_store.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"

namespace nerovik::purchase {
namespace {

using panel::testing::finish;
using panel::testing::runUntil;

// Hands out the fake panel's address and offers no alternative, so a scripted server error is
// reported instead of being tried against another base.
class GateBase final : public panel::ApiBaseSource {
 public:
  QString base;
  QCoro::Task<QString> currentApiBase() override { co_return QString(base); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

// Returns a value only so that it can initialise a member. That lets the global state be set up
// after it is constructed and before the providers are built on it.
bool readyGlobal(state::AppGlobalState& global) {
  global.init(10);
  global.setConfig(std::make_shared<const records::Config>());
  return true;
}

// Joins the real connect switch, session, plan lists and gate to a fake panel and a recording
// host. A press on connect runs through the switch to HomePageActions, then to the gate, and ends
// in the host's records, which the tests read. Declaration order is construction order, and many
// members refer to earlier ones, so moving one can leave a reference to something not yet built.
class PurchaseGateE2E : public ::testing::Test {
 protected:
  PurchaseGateE2E() : app_(argc_, argv_) {
    shell::setUiLanguage(QStringLiteral("en"));
    // Without this the switch refuses with a text about getting ready before the plan matters, as
    // the last test shows.
    providers_.init.set(true);
    base_.base = QString::fromStdString(panel_.BaseUrl());
    // Plan 7 can be renewed and has two periods; plan 8 cannot be renewed and has no reset price.
    // Tests that script no plan answers of their own use this list.
    panel_.Script("/api/v1/user/plan/fetch", R"([{"body": {"data": [
        {"id": 7, "show": 1, "renew": 1, "month_price": 1500, "year_price": 15000},
        {"id": 8, "show": 1, "renew": 0, "month_price": 900}]}}])");
  }
  // Restores the language for later tests, then lets pending work finish while the members it may
  // use still exist.
  ~PurchaseGateE2E() override {
    shell::setUiLanguage(QStringLiteral("zh"));
    runtime::settleEventLoop();
  }

  // The argument is raw JSON pasted into the account, so it has to be a complete object. The plan
  // list is loaded right after signing in, so that the gate can find listed plans without a
  // further request.
  void signInWith(const std::string& subscribe) {
    panel_.AddAccount(R"({"email": "a@x.test", "password": "pw",
                          "info": {"email": "a@x.test", "uuid": "u-a"}, "subscribe": )" +
                      subscribe + "}");
    ASSERT_TRUE(finish(session_.signIn("a@x.test", "pw"))->value);
    ASSERT_TRUE(finish(lists_.plans().refresh())->value);
  }
  void pressConnect() { ASSERT_TRUE(finish(home_.connect())->value); }
  void pressTheToastButton() {
    ASSERT_TRUE(host_.actionToast);
    host_.actionToast->action();
    // The button's action starts tasks nobody waits for. The condition is never true, so this runs
    // the event loop for the full time allowed and gives them a chance to finish. The result is
    // ignored because it cannot report success.
    runUntil([] { return false; }, 300);
  }

  // QCoreApplication needs argc and argv to stay alive as long as it does, so they are declared
  // before it.
  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  runtime::ManualClock clock_;
  QTemporaryDir home_dir_;
  storage::PreferencesStore preferences_{home_dir_.path()};
  storage::BlobStore blobs_{home_dir_.path(), preferences_};
  platform::secretstore::FakeSecretStore secrets_;
  storage::CredentialStore credentials_{preferences_, secrets_};
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT};
  GateBase base_;
  panel::PanelClient client_{base_, credentials_, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier session_{client_, credentials_, preferences_};
  PurchaseLists lists_{client_, session_, blobs_};
  state::AppGlobalState global_;
  // Holds no useful value. Its initialiser prepares global_, so it must stay between global_ and
  // providers_.
  bool ready_ = readyGlobal(global_);
  state::AppProviders providers_{global_};
  // Collects the steps the switch takes when a connect is allowed. It must be declared before
  // switch_, whose callbacks write to it.
  std::vector<std::string> switched_;
  // The subscription is read through a callback at the time of the connect, so signing in with
  // another account takes effect without building a new switch. The three steps only note their
  // names, which lets a test see that a refused connect ran none of them.
  control::ConnectionSwitch switch_{
      control::ConnectionSwitch::Parts{providers_, [this] { return session_.state().subscription; },
                                       [this]() -> QCoro::Task<> {
                                         switched_.push_back("refresh");
                                         co_return;
                                       },
                                       [this]() -> QCoro::Task<> {
                                         switched_.push_back("point");
                                         co_return;
                                       },
                                       [this](bool) -> QCoro::Task<> {
                                         switched_.push_back("run");
                                         co_return;
                                       },
                                       nullptr}};
  testing::RecordingHost host_;
  // The gate asks for the plan id on each use instead of storing it, so one gate serves tests that
  // sign in several times.
  PurchaseGate gate_{host_, [this] { return currentPlanId(session_); },
                     [this](std::int64_t id) { return findPlan(lists_, client_, id); }};
  HomePageActions home_{[this] { return switch_.toggleConnection(); }, gate_, host_};
};

TEST_F(PurchaseGateE2E, AnExpiredPlanOffersRenewingItWhichOpensItsBuyDialog) {
  signInWith(R"({"plan_id": 7, "expired_at": 1000000000, "transfer_enable": 1073741824})");
  pressConnect();
  ASSERT_TRUE(host_.actionToast);
  EXPECT_EQ(host_.actionToast->text, "Your plan has expired, please renew first");
  EXPECT_EQ(host_.actionToast->label, "Renew");
  EXPECT_TRUE(switched_.empty()) << "a refused connect must not start the proxy";

  // Set before the press, since the recording host answers the dialog with it. Without a choice
  // the gate would stop there and no checkout would be recorded.
  host_.dialogChoice = PurchaseChoice{{panel::PlanPeriod::yearPrice, 15000}, {}, {}};
  pressTheToastButton();
  EXPECT_EQ(host_.plansTabOpened, 1);
  ASSERT_EQ(host_.dialogs.size(), 1u);
  const BuyDialogRequest& dialog = host_.dialogs.front();
  EXPECT_EQ(dialog.plan.id, 7);
  EXPECT_EQ(dialog.currentPlanId, 7);
  // The Renew button passes no period, so the monthly price is preselected although the scripted
  // user then picks the yearly one.
  EXPECT_EQ(dialog.selected.period, panel::PlanPeriod::monthPrice);
  EXPECT_EQ(dialog.forSale.size(), 2u);
  EXPECT_EQ(host_.checkouts, std::vector<std::int64_t>{7});
}

// With plan id 0 the button calls switchToPlans() directly. No plan is looked up, so there is
// nothing to open a dialog for.
TEST_F(PurchaseGateE2E, NoPlanOffersBuyingWhichOpensThePlansTabOnly) {
  signInWith(R"({"plan_id": 0})");
  pressConnect();
  ASSERT_TRUE(host_.actionToast);
  EXPECT_EQ(host_.actionToast->text, "No active plan, please buy one first");
  EXPECT_EQ(host_.actionToast->label, "Buy");
  pressTheToastButton();
  EXPECT_EQ(host_.plansTabOpened, 1);
  EXPECT_TRUE(host_.dialogs.empty());
}

// With Chinese texts the same refusals and buttons read in Chinese.
TEST_F(PurchaseGateE2E, RefusalsAndTheirButtonsInChinese) {
  const struct {
    const char* subscribe;
    const char* text;
    const char* label;
  } cases[] = {
      {R"({"plan_id": 7, "expired_at": 1000000000, "transfer_enable": 1073741824})",
       "套餐已到期，请先续费", "续费"},
      {R"({"plan_id": 0})", "暂无可用套餐，请先购买", "购买"},
  };
  // The fixture has set English, so this must come before the first connect: the refusal and the
  // button label are both made in the language of that moment.
  shell::setUiLanguage(QStringLiteral("zh"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Cleared so that the second case cannot pass on the toast left by the first.
    host_.actionToast.reset();
    signInWith(c.subscribe);
    pressConnect();
    ASSERT_TRUE(host_.actionToast);
    EXPECT_EQ(host_.actionToast->text, QString::fromUtf8(c.text));
    EXPECT_EQ(host_.actionToast->label, QString::fromUtf8(c.label));
  }
}

// The first half presses Renew for plan 8, which is in the list but may not be renewed: the tab
// opens, yet only a toast follows. The second half asks for a reset of the same plan, which the
// same rule lets through.
TEST_F(PurchaseGateE2E, RenewingAPlanThatCannotBeRenewedIsRefusedUnlessItIsATrafficReset) {
  signInWith(R"({"plan_id": 8, "expired_at": 1000000000})");
  pressConnect();
  pressTheToastButton();
  EXPECT_EQ(host_.errorToasts,
            std::vector<QString>{"Your current plan can't be renewed. Please choose a new plan."});
  EXPECT_TRUE(host_.dialogs.empty());

  // A plan the panel's list lacks is asked for by id; with a reset price it may be reset.
  panel_.Script("/api/v1/user/plan/fetch",
                R"([{"body": {"data": {"id": 8, "renew": 0, "reset_price": 500}}}])");
  // The list has to be loaded again, or the old entry for plan 8, which has no reset price, would
  // still be found first.
  ASSERT_TRUE(finish(lists_.plans().refresh())->value);
  ASSERT_TRUE(finish(gate_.openPlanPurchase(8, QStringLiteral("reset_price")))->value);
  ASSERT_EQ(host_.dialogs.size(), 1u);
  EXPECT_EQ(host_.dialogs.front().selected.period, panel::PlanPeriod::resetPrice);
}

// The gate's own cases, each against the panel's plan list (and its answer for one plan by id):
// a block never opens the dialog, a plan found nowhere stops on the Plans tab, and the period
// preselected is the one asked for when sold, else the monthly one, else the first.
TEST_F(PurchaseGateE2E, BlocksPreselectionAndPlansFoundNowhere) {
  using panel::PlanPeriod;
  // Each row is one route through the gate. The rows for the user's own plan that cannot be
  // renewed show how the two entries differ: the buy button offers the reset alone even when the
  // monthly period was preferred, while opening by id without a period key is refused although a
  // reset price exists.
  const struct {
    const char* name;
    const char* subscribe;
    // The plan list, then the panel's answers for one plan by id.
    const char* planAnswers;
    // A plan card's buy button for the listed plan with this id, else `openPlanPurchase`.
    bool buyButton;
    std::int64_t planId;
    std::optional<PlanPeriod> preferred;  // for the buy button
    std::optional<QString> periodKey;     // for openPlanPurchase
    int plansTab;
    std::vector<QString> errors;
    // The periods offered and the one selected; none: no dialog.
    std::optional<std::pair<std::vector<PlanPeriod>, PlanPeriod>> dialog;
    // One request is the list loaded at sign-in. A second appears only for plan 99, which the list
    // lacks and which is then asked for by id; plan id 0 stops before any lookup.
    size_t planRequests;  // the list's request included
  } cases[] = {
      {"sold out",
       R"({"plan_id": 0})",
       R"([{"body": {"data": [{"id": 5, "capacity_limit": 0, "month_price": 100}]}}])",
       true,
       5,
       {},
       {},
       0,
       {"This plan is sold out. Please choose another plan."},
       std::nullopt,
       1},
      {"sold out but the user's own plan",
       R"({"plan_id": 5, "expired_at": 1000000000})",
       R"([{"body": {"data": [{"id": 5, "capacity_limit": 0, "month_price": 100}]}}])",
       true,
       5,
       {},
       {},
       0,
       {},
       std::pair{std::vector{PlanPeriod::monthPrice}, PlanPeriod::monthPrice},
       1},
      {"own plan, not renewable, no reset price",
       R"({"plan_id": 5, "expired_at": 1000000000})",
       R"([{"body": {"data": [{"id": 5, "renew": 0, "month_price": 100}]}}])",
       true,
       5,
       {},
       {},
       0,
       {"Your current plan can't be renewed. Please choose a new plan."},
       std::nullopt,
       1},
      {"own plan, not renewable: its buy button offers the reset only",
       R"({"plan_id": 5, "expired_at": 1000000000})",
       R"([{"body": {"data": [{"id": 5, "renew": 0, "month_price": 100, "reset_price": 10}]}}])",
       true,
       5,
       PlanPeriod::monthPrice,
       {},
       0,
       {},
       std::pair{std::vector{PlanPeriod::resetPrice}, PlanPeriod::resetPrice},
       1},
      {"a period not sold: the monthly one",
       R"({"plan_id": 0})",
       R"([{"body": {"data": [{"id": 5, "month_price": 100, "year_price": 1000}]}}])",
       true,
       5,
       PlanPeriod::quarterPrice,
       {},
       0,
       {},
       std::pair{std::vector{PlanPeriod::monthPrice, PlanPeriod::yearPrice},
                 PlanPeriod::monthPrice},
       1},
      {"a period not sold and no monthly one: the first",
       R"({"plan_id": 0})",
       R"([{"body": {"data": [{"id": 5, "quarter_price": 300, "year_price": 1000}]}}])",
       true,
       5,
       PlanPeriod::monthPrice,
       {},
       0,
       {},
       std::pair{std::vector{PlanPeriod::quarterPrice, PlanPeriod::yearPrice},
                 PlanPeriod::quarterPrice},
       1},
      {"a plan neither listed nor known to the panel",
       R"({"plan_id": 0})",
       R"([{"body": {"data": [{"id": 5, "month_price": 100}]}}, {"body": {"data": {}}}])",
       false,
       99,
       {},
       {},
       1,
       {},
       std::nullopt,
       2},
      {"plan id 0: the Plans tab only",
       R"({"plan_id": 0})",
       R"([{"body": {"data": [{"id": 5, "month_price": 100}]}}])",
       false,
       0,
       {},
       {},
       1,
       {},
       std::nullopt,
       1},
      {"a plan that fails to load: its classified error after the Plans tab",
       R"({"plan_id": 0})",
       R"([{"body": {"data": [{"id": 5, "month_price": 100}]}},
           {"status": 500, "body": {"message": "plans down"}}])",
       false,
       99,
       {},
       {},
       1,
       {"The server is busy right now. Please retry later; contact support if it keeps happening"},
       std::nullopt,
       2},
      {"own plan by id, not renewable, a reset asked for",
       R"({"plan_id": 5, "expired_at": 1000000000})",
       R"([{"body": {"data": [{"id": 5, "renew": 0, "month_price": 100, "reset_price": 10}]}}])",
       false,
       5,
       {},
       QStringLiteral("reset_price"),
       1,
       {},
       std::pair{std::vector{PlanPeriod::resetPrice}, PlanPeriod::resetPrice},
       1},
      {"own plan by id, not renewable, a renewal asked for",
       R"({"plan_id": 5, "expired_at": 1000000000})",
       R"([{"body": {"data": [{"id": 5, "renew": 0, "month_price": 100, "reset_price": 10}]}}])",
       false,
       5,
       {},
       {},
       1,
       {"Your current plan can't be renewed. Please choose a new plan."},
       std::nullopt,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the request log, so that planRequests counts this case alone.
    panel_.Reset();
    // The host keeps adding to its records, so what the previous case left is removed before the
    // counts are compared.
    host_.plansTabOpened = 0;
    host_.errorToasts.clear();
    host_.dialogs.clear();
    // Must come before signing in, because that already uses up the first scripted answer for the
    // plan list.
    panel_.Script("/api/v1/user/plan/fetch", c.planAnswers);
    signInWith(c.subscribe);
    if (c.buyButton) {
      const auto listed = lists_.plans().shown();
      ASSERT_TRUE(listed && !listed->empty());
      // Makes sure the button acts on the intended plan; the rows using it list a single plan.
      ASSERT_EQ(listed->front().id, c.planId);
      ASSERT_TRUE(finish(gate_.openBuyDialog(listed->front(), c.preferred))->value);
    } else {
      // A failed lookup must still finish normally, with its error shown as a toast. The status
      // 500 row would fail here if the exception came through.
      ASSERT_TRUE(finish(gate_.openPlanPurchase(c.planId, c.periodKey))->value);
    }
    EXPECT_EQ(host_.plansTabOpened, c.plansTab);
    EXPECT_EQ(host_.errorToasts, c.errors)
        << (host_.errorToasts.empty() ? "none" : host_.errorToasts.front().toStdString());
    if (c.dialog) {
      ASSERT_EQ(host_.dialogs.size(), 1u);
      std::vector<PlanPeriod> offered;
      // The periods are gathered in the order offered and compared as a list, so a change of order
      // fails as well as a missing period.
      for (const panel::PlanPrice& price : host_.dialogs.front().forSale)
        offered.push_back(price.period);
      EXPECT_EQ(offered, c.dialog->first);
      EXPECT_EQ(host_.dialogs.front().selected.period, c.dialog->second);
    } else {
      EXPECT_TRUE(host_.dialogs.empty());
    }
    size_t planRequests = 0;
    // Adds a comparison result, 1 for a matching path and 0 otherwise, which counts both list
    // requests and requests for one plan.
    for (const auto& request : nlohmann::json::parse(panel_.Requests()))
      planRequests += request["path"] == "/api/v1/user/plan/fetch";
    EXPECT_EQ(planRequests, c.planRequests);
  }
}

// The toast outlives the page that showed it: its Renew or Buy then does nothing.
TEST_F(PurchaseGateE2E, ARefusalsButtonAfterItsPageClosedDoesNothing) {
  // One subscription leads to the Renew button and the other to Buy, so both branches of the
  // toast's action are tried.
  for (const char* subscribe :
       {R"({"plan_id": 7, "expired_at": 1000000000})", R"({"plan_id": 0})"}) {
    SCOPED_TRACE(subscribe);
    host_.plansTabOpened = 0;
    host_.dialogs.clear();
    host_.actionToast.reset();
    signInWith(subscribe);
    // A gate of its own is needed, since gate_ lives as long as the fixture and could not be
    // destroyed before the press.
    auto gate = std::make_unique<PurchaseGate>(
        host_, [this] { return currentPlanId(session_); },
        [this](std::int64_t id) { return findPlan(lists_, client_, id); });
    // The text has to be one that isPlanMessage() accepts. Any other would give a plain error
    // toast without a button, and there would be nothing to press.
    gate->showErrorWithAction(currentPlanId(session_) > 0
                                  ? QStringLiteral("Your plan has expired, please renew first")
                                  : QStringLiteral("No active plan, please buy one first"));
    ASSERT_TRUE(host_.actionToast);
    // Destroying the gate releases alive_, so the weak pointer in the toast's action expires. The
    // action itself stays with the host and can still be pressed.
    gate.reset();
    pressTheToastButton();
    // Both actions would begin by switching to the Plans tab, so a count of 0 shows that neither
    // got past its check.
    EXPECT_EQ(host_.plansTabOpened, 0);
    EXPECT_TRUE(host_.dialogs.empty());
  }
}

TEST_F(PurchaseGateE2E, OtherRefusalsAreNoPlanMessages) {
  // Undoes the fixture's setup, so the connect is refused for a reason unrelated to the plan, even
  // though this account has plan 7.
  providers_.init.set(false);
  signInWith(R"({"plan_id": 7})");
  pressConnect();
  EXPECT_FALSE(host_.actionToast);
  // The refusal went to showActionableError(), the branch for texts that are not plan messages,
  // where the retry is another connect.
  EXPECT_EQ(host_.actionableErrors, std::vector<QString>{"Getting ready…"});
  // A Chinese refusal is not one while the interface is English.
  EXPECT_FALSE(isPlanMessage(QStringLiteral("套餐已到期，请先续费")));
}

}  // namespace
}  // namespace nerovik::purchase
