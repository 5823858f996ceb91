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

class GateBase final : public panel::ApiBaseSource {
 public:
  QString base;
  QCoro::Task<QString> currentApiBase() override { co_return QString(base); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

bool readyGlobal(state::AppGlobalState& global) {
  global.init(10);
  global.setConfig(std::make_shared<const records::Config>());
  return true;
}

class PurchaseGateE2E : public ::testing::Test {
 protected:
  PurchaseGateE2E() : app_(argc_, argv_) {
    shell::setUiLanguage(QStringLiteral("en"));
    providers_.init.set(true);
    base_.base = QString::fromStdString(panel_.BaseUrl());
    panel_.Script("/api/v1/user/plan/fetch", R"([{"body": {"data": [
        {"id": 7, "show": 1, "renew": 1, "month_price": 1500, "year_price": 15000},
        {"id": 8, "show": 1, "renew": 0, "month_price": 900}]}}])");
  }
  ~PurchaseGateE2E() override {
    shell::setUiLanguage(QStringLiteral("zh"));
    runtime::settleEventLoop();
  }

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
    runUntil([] { return false; }, 300);
  }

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
  bool ready_ = readyGlobal(global_);
  state::AppProviders providers_{global_};
  std::vector<std::string> switched_;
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

  host_.dialogChoice = PurchaseChoice{{panel::PlanPeriod::yearPrice, 15000}, {}, {}};
  pressTheToastButton();
  EXPECT_EQ(host_.plansTabOpened, 1);
  ASSERT_EQ(host_.dialogs.size(), 1u);
  const BuyDialogRequest& dialog = host_.dialogs.front();
  EXPECT_EQ(dialog.plan.id, 7);
  EXPECT_EQ(dialog.currentPlanId, 7);
  EXPECT_EQ(dialog.selected.period, panel::PlanPeriod::monthPrice);
  EXPECT_EQ(dialog.forSale.size(), 2u);
  EXPECT_EQ(host_.checkouts, std::vector<std::int64_t>{7});
}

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
  shell::setUiLanguage(QStringLiteral("zh"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host_.actionToast.reset();
    signInWith(c.subscribe);
    pressConnect();
    ASSERT_TRUE(host_.actionToast);
    EXPECT_EQ(host_.actionToast->text, QString::fromUtf8(c.text));
    EXPECT_EQ(host_.actionToast->label, QString::fromUtf8(c.label));
  }
}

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
  ASSERT_TRUE(finish(lists_.plans().refresh())->value);
  ASSERT_TRUE(finish(gate_.openPlanPurchase(8, QStringLiteral("reset_price")))->value);
  ASSERT_EQ(host_.dialogs.size(), 1u);
  EXPECT_EQ(host_.dialogs.front().selected.period, panel::PlanPeriod::resetPrice);
}

TEST_F(PurchaseGateE2E, OtherRefusalsAreNoPlanMessages) {
  providers_.init.set(false);
  signInWith(R"({"plan_id": 7})");
  pressConnect();
  EXPECT_FALSE(host_.actionToast);
  EXPECT_EQ(host_.actionableErrors, std::vector<QString>{"Getting ready…"});
  // A Chinese refusal is not one while the interface is English.
  EXPECT_FALSE(isPlanMessage(QStringLiteral("套餐已到期，请先续费")));
}

}  // namespace
}  // namespace nerovik::purchase
