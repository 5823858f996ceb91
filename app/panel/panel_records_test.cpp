/*
 * Pins down how loosely typed panel JSON turns into typed values and what those values write back.
 * The number, flag and time readers get tables of their own, because the record tests after them
 * lean on the same conversions. Records are read from literals and checked field by field; users
 * and subscriptions are also written out and read again, and must compare equal. The error text
 * test sets the shared UI language before its expectations, since the fallback texts depend on it.
 */
#include "app/panel/panel_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/panel/json_readers.h"
#include "app/panel/panel_errors.h"
#include "app/panel/user_agent.h"
#include "app/shell/ui_language.h"

namespace nerovik::panel {
namespace {

// Throws on malformed text, so a slip in a literal fails the test rather than passing on as a
// discarded value.
Json parse(const char* text) {
  return Json::parse(text);
}

TEST(JsonReaders, IntAndBoolTable) {
  struct Case {
    const char* json;
    std::int64_t expected;
  };
  // The fallback 7 is the result of no readable row, so a 7 here shows that reading failed.
  // Fractions are cut toward zero (-12.9 gives -12, not -13), text is trimmed and read as a number
  // ("1e3" gives 1000), and 1e300, which no 64-bit integer can hold, takes the fallback.
  const std::vector<Case> cases = {
      {"true", 1},       {"false", 0},    {"12", 12},         {"-12.9", -12},
      {R"("12.9")", 12}, {R"("abc")", 7}, {R"(" 42 ")", 42},  {"null", 7},
      {"[1]", 7},        {"1e300", 7},    {R"("1e3")", 1000},
  };
  for (const Case& c : cases) {
    const Json value = parse(c.json);
    EXPECT_EQ(jsonInt(&value, 7), c.expected) << c.json;
  }
  EXPECT_EQ(jsonInt(nullptr, 5), 5);
  // 1.5 is on while 2 is off, which fits a value cut to a whole number and compared with 1. The
  // text "1" is on, but the text "true" is off.
  for (const char* yes : {"true", "1", R"("1")", "1.5"}) {
    const Json value = parse(yes);
    EXPECT_TRUE(jsonBool(&value)) << yes;
  }
  for (const char* no : {"false", "0", "2", R"("true")", "null"}) {
    const Json value = parse(no);
    EXPECT_FALSE(jsonBool(&value)) << no;
  }
}

TEST(JsonReaders, TimeTable) {
  // This second is 2023-11-14T22:13:20 UTC, the moment the two ISO rows spell out, so the first
  // six rows must all agree.
  const QDateTime moment = QDateTime::fromSecsSinceEpoch(1'700'000'000);
  struct Case {
    const char* json;
    std::optional<QDateTime> expected;
  };
  // The size of a number decides its unit. 100000000001 is read as milliseconds and falls in 1973,
  // while the number just below it, read as seconds, falls in the year 5138. A boolean is no time,
  // although the integer reader accepts it.
  const std::vector<Case> cases = {
      {"1700000000", moment},
      {"1700000000000", moment},
      {R"("1700000000")", moment},
      {R"(" 1700000000000 ")", moment},
      {R"("2023-11-14T22:13:20Z")", moment},
      {R"("2023-11-14T22:13:20.000+00:00")", moment},
      // Exactly 10^11 is still seconds.
      {"100000000000", QDateTime::fromSecsSinceEpoch(100'000'000'000)},
      {"100000000001", QDateTime::fromMSecsSinceEpoch(100'000'000'001)},
      {R"("yesterday")", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
  };
  for (const Case& c : cases) {
    const Json value = parse(c.json);
    const auto time = jsonTime(&value);
    // Stops the test on a mismatch, so the expected value below is dereferenced only when it
    // exists.
    ASSERT_EQ(time.has_value(), c.expected.has_value()) << c.json;
    if (time) {
      EXPECT_EQ(time->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch()) << c.json;
    }
  }
  // The 999 milliseconds are dropped, not rounded up. Before 1970 the cut goes downward as well:
  // -1 ms gives second -1, where cutting toward zero would give 0.
  EXPECT_EQ(jsonSeconds(QDateTime::fromMSecsSinceEpoch(1'700'000'000'999)), 1'700'000'000);
  EXPECT_EQ(jsonSeconds(QDateTime::fromMSecsSinceEpoch(-1)), -1);
  EXPECT_TRUE(jsonSeconds(std::nullopt).is_null());
  // What is written reads back as the same moment, also past the year 5138 (written in
  // milliseconds there: seconds would read back as milliseconds).
  for (const qint64 millis : {100'000'000'000'000LL, 100'000'000'001'000LL, 253'402'300'799'000LL,
                              157'307'580'800'000LL}) {
    // The first value is exactly 10^11 seconds, which still reads back as seconds. One second
    // later the count would be 100'000'000'001, which the reader would take for milliseconds in
    // 1973.
    const Json written = jsonSeconds(QDateTime::fromMSecsSinceEpoch(millis));
    ASSERT_EQ(jsonTime(&written)->toMSecsSinceEpoch(), millis) << millis;
  }
}

TEST(PanelRecords, UserMoneyAndTimesRoundTrip) {
  const PanelUser user = PanelUser::fromJson(parse(
      R"({"id": "5", "email": "a@b.test", "balance": 1999, "commission_balance": "250",
          "expired_at": 1700000000000, "created_at": "1700000000", "banned": true,
          "uuid": "u-1", "telegram_id": null})"));
  EXPECT_EQ(user.id, 5);
  // Amounts travel in cents and are held in whole units: 1999 becomes 19.99, and the text "250"
  // becomes 2.5.
  EXPECT_DOUBLE_EQ(user.balance, 19.99);
  EXPECT_DOUBLE_EQ(user.commissionBalance, 2.5);
  EXPECT_TRUE(user.banned);
  EXPECT_FALSE(user.lastLoginAt);
  const Json written = user.toJson();
  EXPECT_EQ(written["balance"], 1999);
  // Writing settles on one form whatever came in: the milliseconds read above leave as seconds,
  // true leaves as 1, and an unset time leaves as an explicit null.
  EXPECT_EQ(written["expired_at"], 1'700'000'000);
  EXPECT_TRUE(written["last_login_at"].is_null());
  EXPECT_EQ(written["banned"], 1);
  EXPECT_EQ(PanelUser::fromJson(written), user);
}

TEST(PanelRecords, SubscriptionTokenFallbackAndRoundTrip) {
  const UserSubscription sub = UserSubscription::fromJson(parse(
      R"({"plan_id": 3, "plan": {"name": "Pro", "device_limit": 4, "speed_limit": 100},
          "subscribe_url": "https://s.test/api/v1/client/subscribe?token=abc%2B1&flag=x",
          "transfer_enable": 1073741824, "u": "10", "d": 20.5, "expired_at": null,
          "reset_day": 0, "traffic_reset": {"at": 0, "state": "ok"}})"));
  // Without a token member the token comes from the subscribe address, percent-decoded ("%2B"
  // gives "+") and ending at the next "&".
  EXPECT_EQ(sub.token, "abc+1");
  EXPECT_EQ(sub.planName, "Pro");
  EXPECT_EQ(sub.deviceLimit, 4);
  EXPECT_EQ(sub.speedLimit, 100);
  EXPECT_EQ(sub.d, 20);
  // A reset day of 0 that was sent differs from none sent, so the flag records presence, not
  // value. A reset time of 0, in contrast, counts as no time, while its state text is still kept.
  EXPECT_TRUE(sub.hasResetDay);
  EXPECT_FALSE(sub.trafficResetAt);
  EXPECT_EQ(sub.trafficResetState, "ok");
  EXPECT_EQ(UserSubscription::fromJson(sub.toJson()), sub);
  // "plan" that is not an object, and an own token that wins.
  const UserSubscription plain = UserSubscription::fromJson(
      parse(R"({"plan": "Pro", "token": "own", "subscribe_url": "https://s.test/?token=url"})"));
  EXPECT_TRUE(plain.planName.isEmpty());
  EXPECT_EQ(plain.token, "own");
  EXPECT_FALSE(plain.hasResetDay);
  // Absent members stay absent when written; a 0 in their place would read back as a reset day
  // that had been sent.
  EXPECT_FALSE(plain.toJson().contains("reset_day"));
  EXPECT_FALSE(plain.toJson().contains("traffic_reset"));
}

TEST(PanelRecords, OrdersPlansNoticesServers) {
  std::vector<Order> orders = {Order::fromJson(parse(R"({"status": 7, "created_at": 10})")),
                               Order::fromJson(parse(R"({"trade_no": "t", "paid_at": 0})")),
                               Order::fromJson(parse(R"({"status": "3", "created_at": 20,
                                                        "total_amount": 1050, "paid_at": 21})"))};
  // A status number with no named meaning becomes unknown, but the number itself is kept. A
  // missing status is -1, which keeps it apart from a 0 that was sent.
  EXPECT_EQ(orders[0].status, OrderStatus::unknown);
  EXPECT_EQ(orders[0].rawStatus, 7);
  EXPECT_EQ(orders[1].rawStatus, -1);
  EXPECT_FALSE(orders[1].paidAt);
  EXPECT_EQ(orders[2].status, OrderStatus::completed);
  EXPECT_EQ(orders[2].totalCents, 1050);
  sortNewestFirst(orders);
  // Creation times 20 and 10 come in that order, and the order without one goes last.
  EXPECT_EQ(orders[0].rawStatus, 3);
  EXPECT_EQ(orders[2].tradeNo, "t");

  // Plan 1 is hidden by its show flag and plan 2 has only a reset price, so neither is offered.
  // Plan 3 has no show member and still counts as shown.
  const std::vector<Plan> plans = {
      Plan::fromJson(parse(R"({"id": 1, "show": 0, "month_price": 100, "sort": 1})")),
      Plan::fromJson(parse(R"({"id": 2, "reset_price": 100, "sort": 2})")),
      Plan::fromJson(parse(R"({"id": 3, "year_price": "9900", "month_price": null, "sort": 9,
                               "capacity_limit": " "})")),
      Plan::fromJson(parse(R"({"id": 4, "show": true, "onetime_price": 1, "sort": 3,
                               "capacity_limit": "5"})")),
  };
  const std::vector<Plan> offered = offeredPlans(plans);
  ASSERT_EQ(offered.size(), 2u);
  // The offer follows the sort number, not the input order: plan 4 with 3 comes before plan 3 with
  // 9.
  EXPECT_EQ(offered[0].id, 4);
  EXPECT_EQ(offered[0].capacityLimit, 5);
  EXPECT_EQ(offered[1].id, 3);
  // A blank capacity means no limit, not a limit of 0.
  EXPECT_FALSE(offered[1].capacityLimit);
  // The null month price leaves no entry, so only the yearly one remains.
  EXPECT_EQ(offered[1].prices, (std::vector<PlanPrice>{{PlanPeriod::yearPrice, 9900}}));

  const Notice notice = Notice::fromJson(parse(R"({"id": 1, "tags": ["a", 2], "img_url": null})"));
  EXPECT_EQ(notice.tags, QStringList({"a", "2"}));
  EXPECT_TRUE(notice.imgUrl.isEmpty());
  EXPECT_EQ(ServerRecord::fromJson(parse(R"({"name": "hk", "rate": "1.5"})")).rate, 1.5);
  // An unreadable rate stays unset rather than turning into a number that looks real.
  EXPECT_FALSE(ServerRecord::fromJson(parse(R"({"name": "hk", "rate": "x"})")).rate);
  EXPECT_EQ(UserReminders::fromJson(parse(R"({"remind_expire": 1, "remind_traffic": "0"})"),
                                    parse(R"({"allow_new_period": true, "alive_ip": "3"})")),
            (UserReminders{true, false, true, 3, true}));
}

TEST(PanelErrorText, FirstApplicableSourceWins) {
  struct Case {
    const char* body;
    std::optional<int> status;
    const char* chinese;
    const char* english;
  };
  // The rows follow the order of precedence. A field error beats the message, an empty errors
  // object falls through to the next source, and an empty message counts as missing, so the status
  // picks the text. A status without a text of its own shows its number, and no status shows "-".
  const std::vector<Case> cases = {
      {R"({"message": "m", "errors": {"email": ["first", "second"]}})", 422, "first", "first"},
      {R"({"errors": {"email": "only"}})", 422, "only", "only"},
      {R"({"errors": {}, "msg": "short"})", 400, "short", "short"},
      {R"({"error": "e"})", 400, "e", "e"},
      {R"({"message": ""})", 404, "接口不存在，请检查服务器配置",
       "API not found, please check the server configuration"},
      {"{}", 401, "登录已失效，请重新登录", "Your session has expired, please sign in again"},
      {"{}", 429, "请求过于频繁，请稍后再试", "Too many requests, please try again later"},
      {"{}", 503, "服务器暂时不可用，请稍后再试",
       "The server is temporarily unavailable, please try again later"},
      {"{}", 418, "请求失败（418）", "Request failed (418)"},
      {"{}", std::nullopt, "请求失败（-）", "Request failed (-)"},
  };
  for (const Case& c : cases) {
    // Each body is read in both languages: text sent by the panel must come out the same, and only
    // the fallback texts change.
    shell::setUiLanguage("zh");
    EXPECT_EQ(panelErrorText(parse(c.body), c.status), QString::fromUtf8(c.chinese)) << c.body;
    shell::setUiLanguage("en");
    EXPECT_EQ(panelErrorText(parse(c.body), c.status), QString::fromUtf8(c.english)) << c.body;
  }
  // The loop leaves the language at English, while the expectations below are Chinese.
  shell::setUiLanguage("zh");
  using shell::HttpClientException;
  using shell::HttpFailureType;
  // With no message the name of the failure type fills the text; with one, the message takes its
  // place.
  EXPECT_EQ(networkErrorText(HttpClientException(HttpFailureType::badCertificate, {}, "")),
            "网络错误：badCertificate");
  EXPECT_EQ(networkErrorText(HttpClientException(HttpFailureType::unknown, {}, "boom")),
            "网络错误：boom");
}

TEST(OfficialClientUserAgent, CleansEachPart) {
  EXPECT_EQ(officialClientUserAgent("42", "Windows PC", "Windows 10.0.19045", "1.2.3"),
            "OfficialClient/1.2.3(42) (Windows PC; Windows 10.0.19045)");
  // Blank parts, and a part with nothing but a non-ASCII letter, end up empty and get
  // placeholders, so the shape of the header stays the same.
  EXPECT_EQ(officialClientUserAgent("", " ", "\u00e9", ""),
            "OfficialClient/0.0.0(0) (unknown; unknown)");
  // Parentheses and semicolons separate the parts of the header, so inside a part they become
  // spaces. Runs of space then shrink to one and the ends are trimmed: "4(2)" gives "4 2".
  EXPECT_EQ(officialClientUserAgent("4(2)", "My;PC\t x", "os", "v1"),
            "OfficialClient/v1(4 2) (My PC x; os)");
}

}  // namespace
}  // namespace nerovik::panel
