/*
 * Runs the plan rules on small JSON plans read through Plan::fromJson, so the reading of the
 * panel's fields is exercised along with the rules. Both tests set the interface language to
 * English first, because the expected texts are English. Table rows print their JSON when they
 * fail.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/screens/purchase/plan_rules.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {
namespace {

using panel::PlanPeriod;

// Fields left out of the JSON take whatever fromJson gives them, so each case names only what it
// depends on.
panel::Plan planFrom(const char* json) {
  return panel::Plan::fromJson(panel::Json::parse(json));
}

// Keeps the order of the list, so a comparison also proves that the reset comes last. An empty
// list gives an empty text.
QString periodsText(const std::vector<panel::PlanPrice>& prices) {
  QStringList keys;
  for (const panel::PlanPrice& price : prices)
    keys.append(QString::fromLatin1(panel::periodKey(price.period)));
  return keys.join(u',');
}

// Who may buy what: the sold-out, renewal and reset rules for a user on the plan and for others.
TEST(PlanRules, GatingOfAPlanForThisUser) {
  shell::setUiLanguage(QStringLiteral("en"));
  // Rows with the same plan and a different currentPlanId show what owning the plan changes. An
  // empty capacity_limit has to read as no limit, not as 0.
  const struct {
    const char* plan;
    // 0 stands for a user without a plan.
    std::int64_t currentPlanId;
    QString forSale;
    QString button;
  } cases[] = {
      {R"({"id": 1, "capacity_limit": 0, "month_price": 100})", 0, "", "Sold out"},
      {R"({"id": 1, "capacity_limit": 0, "month_price": 100})", 1, "month_price", "Buy"},
      {R"({"id": 1, "capacity_limit": "", "month_price": 100})", 0, "month_price", "Buy"},
      {R"({"id": 1, "renew": 0, "month_price": 100, "reset_price": 10})", 1, "reset_price", "Buy"},
      {R"({"id": 1, "renew": 0, "month_price": 100})", 1, "", "Not renewable"},
      {R"({"id": 1, "renew": 0, "month_price": 100, "reset_price": 10})", 2, "month_price", "Buy"},
      {R"({"id": 1, "month_price": 100, "year_price": 900, "reset_price": 10})", 1,
       "month_price,year_price,reset_price", "Buy"},
      {R"({"id": 1, "reset_price": 10})", 2, "", "Unavailable"},
  };
  for (const auto& c : cases) {
    const panel::Plan plan = planFrom(c.plan);
    EXPECT_EQ(periodsText(periodsForSale(plan, c.currentPlanId)), c.forSale) << c.plan;
    EXPECT_EQ(planButtonLabel(plan, c.currentPlanId), c.button) << c.plan;
  }
  EXPECT_EQ(planBlockMessage(PlanBlock::notRenewable),
            "Your current plan can't be renewed. Please choose a new plan.");
}

TEST(PlanRules, PreselectedPriceAndHeadline) {
  shell::setUiLanguage(QStringLiteral("en"));
  const panel::Plan quarterAndYear = planFrom(R"({"quarter_price": 3600, "year_price": 12000})");
  // No monthly price exists here, so preferring it falls back to the first entry.
  EXPECT_EQ(initialPrice(quarterAndYear.prices, PlanPeriod::monthPrice)->period,
            PlanPeriod::quarterPrice);
  EXPECT_EQ(initialPrice(quarterAndYear.prices, PlanPeriod::yearPrice)->period,
            PlanPeriod::yearPrice);
  EXPECT_FALSE(initialPrice({}, std::nullopt));

  // The first row compares 1200 with 1000 per month and picks the year; the second ties at 1000
  // and keeps the quarter.
  const struct {
    const char* plan;
    std::optional<QString> headline;
  } cases[] = {
      {R"({"quarter_price": 3600, "year_price": 12000})", "12000/Yearly"},
      {R"({"quarter_price": 3000, "half_year_price": 6000})", "3000/Quarterly"},
      {R"({"onetime_price": 9900})", "9900/One-time"},
      {R"({"reset_price": 100})", std::nullopt},
      {R"({"month_price": 1500, "year_price": 1200})", "1500/mo"},
  };
  for (const auto& c : cases) {
    const auto headline = planHeadlinePrice(planFrom(c.plan));
    // Joining cents and suffix checks in one text that the chosen period and its full price belong
    // together.
    EXPECT_EQ(headline ? std::optional(QString::number(headline->price.cents) + headline->suffix)
                       : std::nullopt,
              c.headline)
        << c.plan;
  }
  // A yearly price alone is not enough; the hint needs a monthly price as well.
  EXPECT_FALSE(yearlyFromText(quarterAndYear));
  EXPECT_EQ(trafficText(1024), "1 TB");
  EXPECT_EQ(trafficText(2048), "2 TB");
  EXPECT_EQ(trafficText(1536), "1536 GB");
  EXPECT_EQ(trafficText(500), "500 GB");
}

}  // namespace
}  // namespace nerovik::purchase
