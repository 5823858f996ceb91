#include <gtest/gtest.h>

#include <cmath>

#include "app/records/core_config.h"
#include "app/records/core_reports.h"
#include "app/records/result.h"
#include "app/records/settings.h"

namespace nerovik::records {
namespace {

TEST(ValueSemanticsTest, TrafficValueUnits) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0B"},
      {512, "512B"},
      {1024, "1024B"},
      {1025, "1KB"},
      {1536, "1.5KB"},
      {1048576, "1024KB"},
      {1099511627776, "1024GB"},
      {5368709120, "5GB"},
      {1099511627777 * 2, "2TB"},
  };
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(TrafficValue{bytes}.ToText(), text) << bytes;
}

TEST(ValueSemanticsTest, TextForms) {
  EXPECT_EQ(RecordText(Rule{"a, b", "c"}), "Rule(id: a, b, value: c)");
  EXPECT_EQ(RecordText(WindowProps{}),
            "WindowProps(width: 960.0, height: 620.0, top: null, left: null)");
  EXPECT_EQ(RecordText(Tun{}),
            "Tun(enable: false, device: Nerovik, autoRoute: false, stack: TunStack.mixed, "
            "dnsHijack: [any:53], routeAddress: [])");
  ProxyGroup absent;
  ProxyGroup empty;
  empty.proxies = std::vector<std::string>{};
  EXPECT_NE(RecordText(absent).find("proxies: null"), std::string::npos);
  EXPECT_NE(RecordText(empty).find("proxies: []"), std::string::npos);
  EXPECT_FALSE(absent == empty);
  AppSettingProps settings;
  settings.globalAutoUpdateDuration = std::chrono::seconds(3);
  EXPECT_NE(RecordText(settings).find("globalAutoUpdateDuration: 0:00:03.000000"),
            std::string::npos);
  Dns dns;
  EXPECT_NE(RecordText(dns).find("enhancedMode: DnsMode.fakeIp"), std::string::npos);
  EXPECT_EQ(RecordText(GeoXUrl{}).rfind("GeoXUrl(mmdb: ", 0), 0u);
  EXPECT_EQ(RecordText(Config{}).rfind("Config(appSetting: AppSettingProps(locale: null, ", 0), 0u);
  Profile profile;
  profile.lastUpdateDate = DateTime::Parse("2025-01-02T03:04:05.006Z");
  EXPECT_NE(RecordText(profile).find("lastUpdateDate: 2025-01-02 03:04:05.006Z"),
            std::string::npos);
}

TEST(ValueSemanticsTest, EqualityAndHash) {
  Dns a, b;
  b.nameserver = {a.nameserver[1], a.nameserver[0]};
  EXPECT_FALSE(a == b);  // lists keep order
  Dns c;
  c.nameserverPolicy = TextMap{};
  for (auto it = a.nameserverPolicy.entries().rbegin(); it != a.nameserverPolicy.entries().rend();
       ++it) {
    c.nameserverPolicy.Set(it->first, it->second);
  }
  EXPECT_TRUE(a == c);  // maps do not
  EXPECT_EQ(ValueHash(a), ValueHash(c));

  WindowProps nan1, nan2;
  nan1.width = std::nan("");
  nan2.width = std::nan("");
  EXPECT_TRUE(nan1 == nan2);
  WindowProps zero, negativeZero;
  zero.width = 0.0;
  negativeZero.width = -0.0;
  EXPECT_TRUE(zero == negativeZero);
  EXPECT_EQ(ValueHash(zero), ValueHash(negativeZero));

  Profile p1, p2;
  p1.unfoldSet = {"x", "y"};
  p2.unfoldSet = {"y", "x"};
  EXPECT_TRUE(p1 == p2);
  EXPECT_EQ(ValueHash(p1), ValueHash(p2));
  p2.lastUpdateDate = DateTime{0, true};
  p1.lastUpdateDate = DateTime{0, false};
  EXPECT_FALSE(p1 == p2);  // same instant, one UTC and one local
}

TEST(ValueSemanticsTest, ResultsCompareByValueAndType) {
  EXPECT_TRUE(Result<bool>::Success(true) == Result<bool>::Success(true));
  EXPECT_FALSE(Result<bool>::Success(true) == Result<bool>::Error("x"));
  EXPECT_EQ(ResultCode(ResultType::success), 0);
  EXPECT_EQ(ResultCode(ResultType::error), -1);
  static_assert(!std::is_same_v<Result<bool>, Result<std::string>>);
  EXPECT_EQ(Result<bool>::Success(true).ToText(),
            "Result<bool>(data: true, type: ResultType.success, message: )");
  EXPECT_EQ(Result<std::string>::Error("timeout").ToText(),
            "Result<String>(data: null, type: ResultType.error, message: timeout)");
}

TEST(ValueSemanticsTest, EnumerationTexts) {
  EXPECT_EQ(EnumTextForm(DnsMode::fakeIp), "DnsMode.fakeIp");
  EXPECT_EQ(EnumJsonText(DnsMode::fakeIp), "fake-ip");
  EXPECT_EQ(EnumJsonText(DnsMode::redirHost), "redir-host");
  EXPECT_EQ(EnumJsonText(ExternalControllerStatus::close), "");
  EXPECT_EQ(EnumJsonText(GroupType::LoadBalance), "LoadBalance");
  EXPECT_EQ(EnumFromJsonText<DnsMode>("fakeIp"), std::nullopt);
  EXPECT_EQ(EnumFromJsonText<Mode>("Rule"), std::nullopt);
  EXPECT_EQ(EnumIndex(LogLevel::app), 5);
  EXPECT_EQ(EnumInfoOf(ActionMethod{}).names().size(), 38u);
  EXPECT_EQ(EnumName(ActionMethod::getCurrentProfileName), "getCurrentProfileName");
  EXPECT_EQ(EnumTextForm(PaidPhase::active), "_PaidPhase.active");
  EXPECT_EQ(EnumTextForm(LoginMode::register_), "_LoginMode.register");
  EXPECT_EQ(EnumIndex(NvErrorKind::unknown), 10);
  EXPECT_EQ(PanelKey(PlanPeriod::halfYearPrice), "half_year_price");
}

}  // namespace
}  // namespace nerovik::records
