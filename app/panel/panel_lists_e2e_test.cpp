// The screens' panel lists against the fake panel: what each asks for, how the answers are
// read, and which lists a refresh loads again, signed in and signed out.
#include "app/panel/panel_lists.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/manual_clock.h"
#include "app/storage/credential_store.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"

namespace nerovik::panel {
namespace {

using PlainJson = nlohmann::json;
using testing::finish;
using testing::runUntil;

class OneBase final : public ApiBaseSource {
 public:
  QString base;
  QCoro::Task<QString> currentApiBase() override { co_return QString(base); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

class PanelListsE2E : public ::testing::Test {
 protected:
  PanelListsE2E() : app_(argc_, argv_) {
    base_.base = QString::fromStdString(panel_.BaseUrl());
    panel_.Script("/api/v1/passport/auth/login", R"([{"body": {"data": {"auth_data": "t"}}}])");
    panel_.Script("/api/v1/user/info", R"([{"body": {"data": {"email": "a@b.test"}}}])");
    panel_.Script("/api/v1/user/getSubscribe", R"([{"body": {"data": {"plan_id": 1}}}])");
    panel_.Script("/api/v1/user/order/fetch", R"([{"body": {"data": [
        {"trade_no": "old", "created_at": 100}, {"trade_no": "none"},
        {"trade_no": "new", "created_at": 300}]}}])");
    panel_.Script("/api/v1/user/plan/fetch", R"([{"body": {"data": [
        {"id": 1, "sort": 5, "show": true, "month_price": 100},
        {"id": 2, "sort": 1, "show": true, "year_price": 900},
        {"id": 3, "sort": 0, "show": false, "month_price": 100},
        {"id": 4, "sort": 2, "show": true, "reset_price": 10}]}}])");
    panel_.Script(
        "/api/v1/user/notice/fetch",
        R"([{"body": {"data": [{"id": 9, "title": "new"}, {"id": 8, "title": "old"}]}}])");
    panel_.Script("/api/v1/user/server/fetch", R"([{"body": {"data": [
        {"name": "hk", "rate": 1.5}, {"name": "jp"}]}}])");
  }

  ~PanelListsE2E() override {
    // A refresh fetches again every list a screen read; those fetches end before the lists go.
    runUntil([&] {
      return !lists_.orders().loading() && !lists_.plans().loading() &&
             !lists_.notices().loading() && !lists_.popupNotice().loading() &&
             !lists_.serverRates().loading();
    });
  }

  void signIn() { ASSERT_TRUE(finish(session_.signIn("a@b.test", "pw"))->value); }
  // The requests made of `path`, each as its query.
  std::vector<std::string> asked(const std::string& path) {
    std::vector<std::string> queries;
    for (const auto& request : PlainJson::parse(panel_.Requests())) {
      if (request["path"] == path) queries.push_back(request["query"]);
    }
    return queries;
  }

  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  runtime::ManualClock clock_;
  QTemporaryDir home_;
  storage::PreferencesStore preferences_{home_.path()};
  platform::secretstore::FakeSecretStore secrets_;
  storage::CredentialStore credentials_{preferences_, secrets_};
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT};
  OneBase base_;
  PanelClient client_{base_, credentials_, [] { return QStringLiteral("agent"); }};
  PanelNotifier session_{client_, credentials_, preferences_};
  PanelLists lists_{client_, session_};
};

TEST_F(PanelListsE2E, ListsAreReadAsThePanelOrdersThemAndOfferedPlansOnly) {
  signIn();
  auto orders = finish(lists_.orders().read());
  ASSERT_TRUE(orders->value);
  std::vector<QString> tradeNos;
  for (const auto& order : *orders->value)
    tradeNos.push_back(order.tradeNo);
  EXPECT_EQ(tradeNos, (std::vector<QString>{"new", "old", "none"}));

  auto plans = finish(lists_.plans().read());
  ASSERT_TRUE(plans->value);
  std::vector<std::int64_t> planIds;
  for (const auto& plan : *plans->value)
    planIds.push_back(plan.id);
  EXPECT_EQ(planIds, (std::vector<std::int64_t>{2, 1}));  // hidden and reset-only plans left out

  auto notices = finish(lists_.notices().read());
  ASSERT_TRUE(notices->value);
  EXPECT_EQ(notices->value->size(), 2u);
  auto popup = finish(lists_.popupNotice().read());
  ASSERT_TRUE(popup->value && *popup->value);
  EXPECT_EQ((*popup->value)->title, "new");
  EXPECT_EQ(asked("/api/v1/user/notice/fetch"),
            (std::vector<std::string>{"current=1&pageSize=20", "current=1&pageSize=1"}));

  auto rates = finish(lists_.serverRates().read());
  ASSERT_TRUE(rates->value);
  EXPECT_EQ(*rates->value, (PanelLists::ServerRates{{"hk", 1.5}}));

  // A second read is the held list.
  finish(lists_.orders().read());
  EXPECT_EQ(asked("/api/v1/user/order/fetch").size(), 1u);
}

TEST_F(PanelListsE2E, RefreshLoadsTheReadListsAgainOnlyWhileSignedIn) {
  lists_.refreshPanelLists();
  EXPECT_TRUE(lists_.loadTimes().empty());
  // Signed out, the pop-up and the rates ask nothing.
  auto popup = finish(lists_.popupNotice().read());
  ASSERT_TRUE(popup->value);
  EXPECT_EQ(*popup->value, std::nullopt);
  auto rates = finish(lists_.serverRates().read());
  ASSERT_TRUE(rates->value);
  EXPECT_TRUE(rates->value->empty());
  EXPECT_TRUE(asked("/api/v1/user/server/fetch").empty());

  // Signing in fetches the rates again; the pop-up waits for the refresh.
  signIn();
  ASSERT_TRUE(runUntil(
      [&] { return lists_.serverRates().value() && !lists_.serverRates().value()->empty(); }));
  finish(lists_.orders().read());
  finish(lists_.plans().read());
  clock_.advance(runtime::Millis(5'000));
  lists_.refreshPanelLists();
  ASSERT_TRUE(runUntil([&] {
    return asked("/api/v1/user/order/fetch").size() == 2 &&
           asked("/api/v1/user/plan/fetch").size() == 2 && lists_.popupNotice().value() &&
           *lists_.popupNotice().value();
  }));
  EXPECT_TRUE(asked("/api/v1/user/notice/fetch") ==
              std::vector<std::string>{"current=1&pageSize=1"});  // the notices were never read
  const QDateTime now = clock_.now();
  EXPECT_EQ(lists_.loadTimes(),
            (std::map<PanelListKind, QDateTime>{{PanelListKind::orders, now},
                                                {PanelListKind::plans, now},
                                                {PanelListKind::notices, now}}));

  // A failing notice fetch gives no pop-up, not an error.
  panel_.Script("/api/v1/user/notice/fetch", R"([{"status": 500, "body": {"message": "down"}}])");
  lists_.refreshPanelLists();
  ASSERT_TRUE(runUntil([&] { return !lists_.popupNotice().loading(); }));
  ASSERT_TRUE(runUntil([&] { return lists_.popupNotice().value().has_value(); }));
  EXPECT_EQ(*lists_.popupNotice().value(), std::nullopt);
}

}  // namespace
}  // namespace nerovik::panel
