/*
 * Checks the pure rules behind the invite panel with literal JSON and typed amounts, without a
 * client or a window. The cases run in tables where many inputs share one rule, and each failure
 * prints its input. The first test covers amounts, rates and the transfer limit, the second the
 * loose forms of the JSON and the descriptions, the third the domain filter and the link that is
 * copied.
 */
#include "app/screens/account/invite_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/screens/account/account_money.h"
#include "app/screens/account/qstring_printer_for_tests.h"
#include "app/shell/ui_language.h"

namespace nerovik::account {
namespace {

using panel::Json;

// The language is set outside the fixture object and would outlast a test, so each one sets
// English for its expected texts and puts Chinese back afterwards.
struct InviteTest : ::testing::Test {
  void SetUp() override { shell::setUiLanguage(QStringLiteral("en")); }
  void TearDown() override { shell::setUiLanguage(QStringLiteral("zh")); }
};

// Follows money from typed text to cents, through the transfer range, to the figures and rates
// that are shown.
TEST_F(InviteTest, MoneyRules) {
  // A currency sign, spaces and thousands commas are dropped, and one decimal means tens of cents:
  // "¥1,234.5" is 123450. A third decimal, a minus sign, an exponent or a missing whole part is
  // refused; the longest number would not fit into 64 bits.
  const struct {
    const char* text;
    std::optional<std::int64_t> cents;
  } amounts[] = {
      {"12", 1200},
      {"12.", 1200},
      {"12.5", 1250},
      {"12.05", 1205},
      {"¥1,234.5", 123450},
      {"￥ 8", 800},
      {" $3.10 ", 310},
      {"0.001", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {".5", std::nullopt},
      {"123456789012345678901234567890", std::nullopt},
  };
  for (const auto& a : amounts) {
    // The table holds UTF-8 text with both the normal and the full-width yen sign, so it is
    // decoded explicitly.
    EXPECT_EQ(parseAmountCents(QString::fromUtf8(a.text)), a.cents) << a.text;
  }

  // With 12.34 available: the range is one cent to all of it; anything else gets the toast.
  const QString range = QStringLiteral("Enter an amount between 0.01 and ¥12.34");
  // Both ends of the range are accepted, 1 and 1234 cents. One cent above, zero, a huge number and
  // plain letters all lead to the same refusal.
  const struct {
    const char* text;
    std::optional<std::int64_t> cents;
  } transfers[] = {{"12.34", 1234},
                   {"0.01", 1},
                   {"12.35", std::nullopt},
                   {"0", std::nullopt},
                   {"123456789012345678901234567890", std::nullopt},
                   {"abc", std::nullopt}};
  for (const auto& t : transfers) {
    const TransferAmount checked = checkTransferAmount(QString::fromUtf8(t.text), 1234, "¥");
    EXPECT_EQ(checked.cents, t.cents) << t.text;
    // An accepted amount must leave the refusal empty.
    EXPECT_EQ(checked.refusal, t.cents ? QString() : range) << t.text;
  }

  // stat [registered, total, pending, rate, available] in cents.
  const InviteInfo info = InviteInfo::fromJson(
      Json::parse(R"({"codes": [{"code": "AB12"}], "stat": [3, 1250, 0, 20, 800]})"));
  EXPECT_EQ(info.code, QStringLiteral("AB12"));
  EXPECT_EQ(info.registered, 3);
  EXPECT_EQ(formatMoney("¥", info.commissionTotalCents), QStringLiteral("¥12.50"));
  EXPECT_EQ(formatMoney("¥", info.commissionPendingCents), QStringLiteral("¥0.00"));
  EXPECT_EQ(formatMoney("¥", info.commissionAvailableCents), QStringLiteral("¥8.00"));
  // With default settings distribution is off, so the rate of 20 passes unscaled.
  InviteData data{info, CommConfig{}, std::nullopt};
  EXPECT_EQ(formatPercent(*effectiveCommissionRate(data)), QStringLiteral("20"));
  // The switch comes as the number 1 and the share as text; both must be understood. 20 * 50 / 100
  // gives 10.
  data.config = CommConfig::fromJson(
      Json::parse(R"({"commission_distribution_enable": 1, "commission_distribution_l1": "50"})"));
  EXPECT_EQ(formatPercent(*effectiveCommissionRate(data)), QStringLiteral("10"));
  EXPECT_TRUE(inviteDescription(data).contains(QStringLiteral("you earn 10% of the order.")));

  // "Move to balance" from one cent.
  EXPECT_TRUE(canMoveToBalance(info));
  EXPECT_TRUE(canMoveToBalance(InviteInfo::fromJson(Json::parse(R"({"stat": [0, 0, 0, 0, 1]})"))));
  // 0.4 of a cent rounds to 0, below the one cent needed.
  EXPECT_FALSE(
      canMoveToBalance(InviteInfo::fromJson(Json::parse(R"({"stat": [0, 0, 0, 0, 0.4]})"))));
  EXPECT_EQ(formatPercent(12.5), QStringLiteral("12.5"));
  // A rate far outside any real one is written whole rather than overflowing.
  EXPECT_EQ(formatPercent(1e300).size(), 301);
  // 12.25 is exact in binary, so this is a true tie, and it goes up to 12.3.
  EXPECT_EQ(formatPercent(12.25), QStringLiteral("12.3"));
}

// The same record must come out whether the panel sends numbers, numeric text, the other key names
// or nothing.
TEST_F(InviteTest, InfoAndSettingsReadTheirLooseForms) {
  const InviteInfo fromObject = InviteInfo::fromJson(Json::parse(
      R"({"codes": [], "stat": {"register_count": "4", "commission_total": 99.6,
          "commission_balance": "300", "commission_rate": 0}})"));
  // "4" is read from text, 99.6 is rounded to 100, the missing pending amount is 0, and a rate of
  // 0 becomes none.
  EXPECT_EQ(fromObject, (InviteInfo{"", 4, 100, 0, 300, std::nullopt}));
  // "x" is no number and the list ends early; neither disturbs the count before them.
  EXPECT_EQ(InviteInfo::fromJson(Json::parse(R"({"stat": [2, "x"]})")),
            (InviteInfo{"", 2, 0, 0, 0, std::nullopt}));
  // A code given as plain text and a "stat" that is neither list nor object leave every field at
  // its default.
  EXPECT_EQ(InviteInfo::fromJson(Json::parse(R"({"codes": ["AB"], "stat": "3"})")), InviteInfo{});
  // The empty symbol must not replace the default one.
  EXPECT_EQ(CommConfig::fromJson(Json::parse(R"({"currency_symbol": "", "withdraw_close": true})")),
            (CommConfig{true, "¥", false, std::nullopt}));
  EXPECT_EQ(CommConfig::fromJson(Json::parse(R"({"currency_symbol": "$"})")).currencySymbol, "$");

  // Descriptions by settlement and rate.
  InviteData data;
  // No rate is set here, so the sentence speaks of a commission without a percentage.
  data.config.withdrawClose = true;
  EXPECT_EQ(inviteDescription(data),
            QStringLiteral("When a friend signs up with your code and pays, you earn a commission. "
                           "Once confirmed it goes straight into your balance."));
  data.config.withdrawClose = false;
  // Distribution is still off, so 12.5 appears as it is.
  data.info.rate = 12.5;
  EXPECT_EQ(inviteDescription(data),
            QStringLiteral("When a friend signs up with your code and pays, you earn 12.5% of the "
                           "order. Once confirmed it becomes available commission, which you can "
                           "move into your balance at any time."));
}

// First the filter that picks a domain, then which of the two links is copied.
TEST_F(InviteTest, DomainLinksAndTheCopiedLink) {
  // In turn: an inactive entry, two names that fail the host pattern, a name to trim and
  // lower-case with its status as text, a list where the first active entry wins over a later one,
  // the single object form, and a bare text that is ignored.
  const struct {
    const char* json;
    std::optional<QString> link;
  } cases[] = {
      {R"({"domains": [{"domain": "invite.example.com", "status": 0}]})", std::nullopt},
      {R"({"domains": [{"domain": "localhost", "status": 1}]})", std::nullopt},
      {R"({"domains": [{"domain": "a.example.c", "status": 1}]})", std::nullopt},
      {R"({"domains": [{"domain": " Join.Example.COM ", "status": "1"}]})",
       QStringLiteral("https://join.example.com/register")},
      {R"({"domains": [{"domain": "x.example.org", "status": 0}, "y", {"domain": "a.example.net",
          "status": 1}, {"domain": "b.example.net", "status": 1}]})",
       QStringLiteral("https://a.example.net/register")},
      {R"({"domain": {"domain": "one.example.io", "status": 1}})",
       QStringLiteral("https://one.example.io/register")},
      {R"({"domain": "one.example.io"})", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(inviteDomainLink(Json::parse(c.json)), c.link) << c.json;

  const QString site = QStringLiteral("https://panel.example");
  InviteData data;
  // With neither a domain nor a code there is no link.
  EXPECT_EQ(inviteLink(data, site), std::nullopt);
  data.info.code = "AB12";
  EXPECT_EQ(inviteLink(data, site), QStringLiteral("https://panel.example/#/register?code=AB12"));
  // The code is emptied to show that a domain link does not depend on it.
  data.info.code.clear();
  data.domainLink = QStringLiteral("https://join.example.com/register");
  EXPECT_EQ(inviteLink(data, site), data.domainLink);
}

}  // namespace
}  // namespace nerovik::account
