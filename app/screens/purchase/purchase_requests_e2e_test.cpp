// The purchase calls against the fake panel: what each sends and how it reads the panel's
// answers, the odd ones included.
#include "app/screens/purchase/purchase_requests.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/manual_clock.h"
#include "app/shell/ui_language.h"
#include "app/storage/credential_store.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"

namespace nerovik::purchase {
namespace {

using panel::testing::finish;
using PlainJson = nlohmann::json;

// Serves one fixed address, the fake panel's, and offers no next one, so the client has no other
// base to move on to.
class RequestsBase final : public panel::ApiBaseSource {
 public:
  QString base;
  QCoro::Task<QString> currentApiBase() override { co_return QString(base); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

// Gives each test its own fake panel and a client pointed at it. A test scripts answers per path,
// runs a call to its end with finish, then looks at the result and at the requests the panel
// recorded.
class PurchaseRequestsE2E : public ::testing::Test {
 protected:
  PurchaseRequestsE2E() : app_(argc_, argv_) {
    base_.base = QString::fromStdString(panel_.BaseUrl());
    client_.setAuthData(QStringLiteral("Bearer t"));
    // The error text checked for a failed save is the English one, so the language is fixed here
    // for every test.
    shell::setUiLanguage(QStringLiteral("en"));
  }

  // Each answer of `path` in turn: one scripted answer per call.
  void answerWith(const std::string& path, const std::vector<std::string>& bodies) {
    std::string answers = "[";
    // `answers` starts as "[" with size 1, so the comma goes before each body but the first: A and
    // B become "[A,B]".
    for (const std::string& body : bodies)
      answers += (answers.size() > 1 ? "," : "") + body;
    panel_.Script(path, answers + "]");
  }
  // Picks the recorded requests for one path, in the order they are listed. The "body" of a
  // request is itself JSON text, which is why the tests parse it once more.
  std::vector<PlainJson> sent(const std::string& path) {
    std::vector<PlainJson> requests;
    for (const auto& request : PlainJson::parse(panel_.Requests())) {
      if (request["path"] == path) requests.push_back(request);
    }
    return requests;
  }

  // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these
  // have to be members declared before app_.
  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  runtime::ManualClock clock_;
  // Declared before the store that uses its path, so the folder exists first and is removed only
  // after the store is gone.
  QTemporaryDir home_;
  storage::PreferencesStore preferences_{home_.path()};
  platform::secretstore::FakeSecretStore secrets_;
  storage::CredentialStore credentials_{preferences_, secrets_};
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT};
  RequestsBase base_;
  // Comes last because it is built from base_ and credentials_. Members are destroyed in reverse
  // order, so the client goes before what it was given.
  panel::PanelClient client_{base_, credentials_, [] { return QStringLiteral("agent"); }};
};

TEST_F(PurchaseRequestsE2E, CheckoutRetriesA422WithoutTheReturnAddressOnce) {
  const std::string path = "/api/v1/user/order/checkout";
  // The first answer refuses and the second accepts, so a result with the payment link can only
  // come from the second request.
  answerWith(path, {R"({"status": 422, "body": {"message": "return_url invalid"}})",
                    R"({"body": {"type": 1, "data": "https://pay.example/p"}})"});
  // The base has a capital letter, a port, a path and a query; the address expected below keeps
  // only the port and the host in lower case.
  auto result = finish(checkoutOrder(client_, 3, "T1", "https://Shop.example:8443/x?y"));
  ASSERT_TRUE(result->value) << result->error.value_or("");
  EXPECT_EQ(*result->value, (CheckoutResult{1, "https://pay.example/p"}));
  auto requests = sent(path);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(PlainJson::parse(std::string(requests[0]["body"])),
            (PlainJson{{"trade_no", "T1"},
                       {"method", 3},
                       {"return_url", "https://shop.example:8443/#/orders/T1"}}));
  // Comparing the whole object shows that "return_url" is left out, not sent as null.
  EXPECT_EQ(PlainJson::parse(std::string(requests[1]["body"])),
            (PlainJson{{"trade_no", "T1"}, {"method", 3}}));

  // Without a usable site address nothing is retried: the 422 is the caller's.
  panel_.Reset();
  // The panel was reset above, so the count below starts from zero. The user part makes
  // siteOrderLink give none, and the first request already goes without a return address.
  answerWith(path, {R"({"status": 422, "body": {"message": "bad"}})"});
  result = finish(checkoutOrder(client_, 3, "T1", "https://user@shop.example"));
  EXPECT_EQ(result->status, 422);
  EXPECT_EQ(sent(path).size(), 1u);
}

TEST_F(PurchaseRequestsE2E, CheckoutAnswersReadFromTheWholeBody) {
  const struct {
    const char* body;
    CheckoutResult expected;
  } cases[] = {
      {R"({"type": -1, "data": true})", {-1, ""}},
      {R"({"type": 0, "data": true})", {0, ""}},
      {R"({"type": 2, "data": true})", {-1, ""}},
      {R"({"type": 1, "data": "alipays://platformapi/startapp?x=1"})",
       {1, "alipays://platformapi/startapp?x=1"}},
  };
  for (const auto& c : cases) {
    // The checkout answer is the body itself, with "type" next to "data"; the other calls' answers
    // are wrapped in a "data" member.
    answerWith("/api/v1/user/order/checkout", {std::string(R"({"body": )") + c.body + "}"});
    // An empty site base means no return address, which also rules out a retry.
    auto result = finish(checkoutOrder(client_, 1, "T2", ""));
    ASSERT_TRUE(result->value) << c.body;
    EXPECT_EQ(*result->value, c.expected) << c.body;
  }
}

TEST_F(PurchaseRequestsE2E, StatusCancelAndSaveReadTheirAnswersLeniently) {
  // One answer is read three ways. Only 1 and 3 count as paid, whether sent as number or text, and
  // only null and true as cancelled; true is still no status number.
  const struct {
    const char* data;
    std::int64_t status;
    bool paid;
    bool cancelled;
  } cases[] = {
      {"null", -1, false, true},  {R"("")", -1, false, false}, {R"("x")", -1, false, false},
      {R"("3")", 3, true, false}, {"1", 1, true, false},       {"4", 4, false, false},
      {"true", -1, false, true},  {"false", -1, false, false},
  };
  for (const auto& c : cases) {
    const std::string answer = std::string(R"({"body": {"data": )") + c.data + "}}";
    // A single status answer is scripted, yet both getOrderStatus and isOrderPaid ask for it and
    // expect the same value.
    answerWith("/api/v1/user/order/check", {answer});
    answerWith("/api/v1/user/order/cancel", {answer});
    EXPECT_EQ(finish(getOrderStatus(client_, "T"))->value, c.status) << c.data;
    EXPECT_EQ(finish(isOrderPaid(client_, "T"))->value, c.paid) << c.data;
    EXPECT_EQ(finish(cancelOrder(client_, "T"))->value, c.cancelled) << c.data;
  }
  // The client raises an error for the 500, and isOrderPaid turns it into false.
  answerWith("/api/v1/user/order/check", {R"({"status": 500, "body": {"message": "down"}})"});
  EXPECT_EQ(finish(isOrderPaid(client_, "T"))->value, false);

  // The three answers match the three saves below in order: a number inside an object, one as bare
  // text, and an empty one that has to fail.
  answerWith("/api/v1/user/order/save",
             {R"({"body": {"data": {"trade_no": "N1"}}})", R"({"body": {"data": "N2"}})",
              R"({"body": {"data": {"trade_no": ""}}})"});
  EXPECT_EQ(finish(saveOrder(client_, "   ", "month_price", 5))->value, "N1");
  EXPECT_EQ(finish(saveOrder(client_, " SPRING ", "year_price", 5))->value, "N2");
  auto refused = finish(saveOrder(client_, "", "month_price", 5));
  EXPECT_EQ(refused->error, "Failed to create the order");
  auto saves = sent("/api/v1/user/order/save");
  ASSERT_EQ(saves.size(), 3u);
  // The code of the first save was only blanks, so the body must not have a "coupon_code" at all.
  EXPECT_EQ(PlainJson::parse(std::string(saves[0]["body"])),
            (PlainJson{{"plan_id", 5}, {"period", "month_price"}}));
  EXPECT_EQ(PlainJson::parse(std::string(saves[1]["body"]))["coupon_code"], "SPRING");
}

TEST_F(PurchaseRequestsE2E, CouponPlanAndMethodAnswersInTheirLooseForms) {
  // JSON is nested in text twice here: "data" is a string holding the coupon, and its
  // "limit_period" is a string holding an array. The plan ids are plain comma text, from which
  // "word" drops out.
  answerWith(
      "/api/v1/user/coupon/check",
      {R"({"body": {"data": "{\"type\": 1, \"value\": 500, \"limit_period\": \"[\\\"monthly\\\", \\\"yearly\\\"]\", \"limit_plan_ids\": \"1,2,word\"}"}})"});
  auto coupon = finish(checkCoupon(client_, " C1 ", 2, "month_price"));
  ASSERT_TRUE(coupon->value) << coupon->error.value_or("");
  EXPECT_EQ(coupon->value->limitPeriods, QStringList({"month_price", "year_price"}));
  EXPECT_EQ(coupon->value->limitPlanIds, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(coupon->value->amountOffCents, 500);
  // The code was given as " C1 " and has to reach the panel trimmed.
  EXPECT_EQ(PlainJson::parse(std::string(sent("/api/v1/user/coupon/check")[0]["body"])),
            (PlainJson{{"code", "C1"}, {"plan_id", 2}, {"period", "month_price"}}));

  answerWith("/api/v1/user/plan/fetch",
             {R"({"body": {"data": {}}})", R"({"body": {"data": {"id": null}}})",
              R"({"body": {"data": {"id": 4, "month_price": 990}}})"});
  // The first two scripted answers, {} and a null id, both have to read as no plan.
  for (int emptyAnswer = 0; emptyAnswer < 2; ++emptyAnswer) {
    auto none = finish(fetchPlanById(client_, 4));
    // There are two levels of optional: the outer one tells that the call finished without an
    // error, the inner one whether it found a plan.
    ASSERT_TRUE(none->value) << none->error.value_or("");
    EXPECT_FALSE(*none->value);
  }
  auto plan = finish(fetchPlanById(client_, 4));
  ASSERT_TRUE(plan->value && *plan->value);
  EXPECT_EQ((*plan->value)->prices.front().cents, 990);
  EXPECT_EQ(std::string(sent("/api/v1/user/plan/fetch")[0]["query"]), "id=4");

  // The list arrives as an object with the keys "a" and "b"; its values are the methods, and the
  // keys are ignored.
  answerWith("/api/v1/user/order/getPaymentMethod",
             {R"({"body": {"data": {"a": {"id": 2, "name": "Alipay", "handling_fee_fixed": 50},
                                   "b": {"id": 3, "name": "USDT"}}}})"});
  auto methods = finish(getPaymentMethods(client_));
  ASSERT_TRUE(methods->value);
  ASSERT_EQ(methods->value->size(), 2u);
  EXPECT_EQ((*methods->value)[0].handlingFeeFixedCents, 50);
  EXPECT_EQ((*methods->value)[1].name, "USDT");
}

TEST(SiteOrderLink, OnlyPlainWebAddressesAndTradeNumbers) {
  // The default port 443 and the path "/app" are dropped, while 8080 stays. The refused rows each
  // break one rule: scheme, user part, underscore in the host, "/" and "." in the trade number, an
  // empty trade number, an empty base.
  const struct {
    const char* base;
    const char* trade;
    std::optional<QString> link;
  } cases[] = {
      {"https://shop.example", "T-1_a", "https://shop.example/#/orders/T-1_a"},
      {"https://shop.example:443/app", "T", "https://shop.example/#/orders/T"},
      {"http://shop.example:8080", "T", "http://shop.example:8080/#/orders/T"},
      {"ftp://shop.example", "T", std::nullopt},
      {"https://u:p@shop.example", "T", std::nullopt},
      {"https://shop_example.test", "T", std::nullopt},
      {"https://shop.example", "T/../x", std::nullopt},
      {"https://shop.example", "", std::nullopt},
      {"", "T", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(siteOrderLink(c.base, c.trade), c.link) << c.base << " " << c.trade;
  // 65 letters are one more than the longest trade number accepted.
  EXPECT_FALSE(siteOrderLink("https://shop.example", QString(65, u'a')));
}

}  // namespace
}  // namespace nerovik::purchase
