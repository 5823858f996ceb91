#include "app/records/core_reports.h"

#include <gtest/gtest.h>

namespace nerovik::records {
namespace {

TEST(CoreReportsTest, ExternalProviderReadsTheCoreFormAndWritesTheStoredForm) {
  auto provider = ExternalProvider::fromJson(Json::parse(
      R"({"name": "p", "type": "Proxy", "count": 3, "vehicle-type": "HTTP",
          "update-at": "2025-05-06T07:08:09.123456789+08:00"})"));
  EXPECT_FALSE(provider.path);
  EXPECT_FALSE(provider.subscriptionInfo);
  EXPECT_FALSE(provider.isUpdating);
  EXPECT_EQ(provider.updateAt.ToIso8601(), "2025-05-05T23:08:09.123456Z");

  auto withInfo = ExternalProvider::fromJson(Json::parse(
      R"({"name": "p", "type": "Proxy", "count": 3, "vehicle-type": "HTTP",
          "update-at": "2025-05-06T07:08:09Z",
          "subscription-info": {"Upload": 1, "Download": 2, "Total": 10, "Expire": 0}})"));
  ASSERT_TRUE(withInfo.subscriptionInfo);
  EXPECT_TRUE((*withInfo.subscriptionInfo == SubscriptionInfo{1, 2, 10, 0}));
  EXPECT_EQ(withInfo.toJson()["subscription-info"].dump(),
            R"({"upload":1,"download":2,"total":10,"expire":0})");

  auto lowerCase = ExternalProvider::fromJson(Json::parse(
      R"({"name": "p", "type": "Proxy", "count": 3, "vehicle-type": "HTTP",
          "update-at": "2025-05-06T07:08:09Z", "subscription-info": {"upload": 1}})"));
  EXPECT_TRUE(*lowerCase.subscriptionInfo == SubscriptionInfo{});
}

TEST(CoreReportsTest, RequiredKeysAndTexts) {
  struct Case {
    const char* json;
    bool readable;
  };
  const Case groups[] = {
      {R"({"name": "G", "type": "Selector"})", true},
      {R"({"name": "G", "type": "Compatible"})", false},
      {R"({"type": "URLTest"})", false},
      {R"({"name": "G", "type": "Relay", "all": [{"name": "a"}]})", false},
  };
  for (const auto& c : groups) {
    EXPECT_EQ(TryRead<Group>(Json::parse(c.json)).has_value(), c.readable) << c.json;
  }
  EXPECT_EQ(ReadRecord<Group>(Json::parse(R"({"name": "G", "type": "Selector"})")).icon, "");
  EXPECT_FALSE(TryRead<ExternalProvider>(Json::parse(
      R"({"name": "p", "type": "Proxy", "count": 3, "vehicle-type": "HTTP", "update-at": "x"})")));
  EXPECT_FALSE(TryRead<Delay>(Json::parse(R"({"name": "HK"})")));
}

TEST(CoreReportsTest, ConnectionKeepsAmountsAsSentAndIgnoresOtherKeys) {
  auto connection = Connection::fromJson(Json::parse(
      R"({"id": "c1", "upload": 12.5, "download": 7, "start": "2025-01-01T00:00:00Z",
          "chains": ["HK", "Proxy"], "rule": "MATCH",
          "metadata": {"uid": 0, "network": "tcp", "sourceIP": "127.0.0.1", "sourcePort": "5000",
                       "destinationIP": "1.1.1.1", "destinationPort": "443", "host": "a.com",
                       "process": "curl", "remoteDestination": "1.1.1.1", "type": "HTTP"}})"));
  EXPECT_EQ(connection.upload, Json(12.5));
  EXPECT_EQ(connection.metadata.destinationPort, "443");
  EXPECT_FALSE(TryRead<Connection>(Json::parse(
      R"({"id": "c1", "upload": "many", "start": "2025-01-01T00:00:00Z", "chains": [],
          "metadata": {}})")));
}

TEST(CoreReportsTest, LogLineTakesTheTimeOfReading) {
  Log log = Log::FromCoreJson(Json::parse(R"({"Payload": "hi", "dateTime": "1999"})"));
  EXPECT_EQ(log.logLevel, LogLevel::app);
  EXPECT_EQ(log.payload, "hi");
  EXPECT_NE(log.dateTime, "1999");
  EXPECT_TRUE(DateTime::Parse(log.dateTime));
  Json written = WriteRecord(log);
  EXPECT_EQ(written.begin().key(), "LogLevel");
  EXPECT_EQ(written["LogLevel"], "app");
}

TEST(CoreReportsTest, TrafficSamples) {
  Traffic empty = Traffic::fromJson(nullptr, 42);
  EXPECT_EQ(empty.time, 42);
  EXPECT_EQ(empty.up.bytes, 0);
  Json answer = Json::parse(R"({"up": 1536})");
  Traffic sample = Traffic::fromJson(&answer, 1);
  EXPECT_EQ(sample.ToText(), "1.5KB\u2191 0B\u2193");
  Json bad = Json::parse(R"({"up": 1.5})");
  EXPECT_THROW(Traffic::fromJson(&bad, 1), JsonReadError);
}

TEST(CoreReportsTest, BoundedListKeepsNewestAndLeavesOlderSnapshotsAlone) {
  BoundedList<std::string> abc(3, {"a", "b", "c"});
  auto next = abc.Add("d");
  EXPECT_EQ(next.items(), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(abc.items(), (std::vector<std::string>{"a", "b", "c"}));  // unchanged snapshot
  EXPECT_EQ(BoundedList<std::string>(2, {"a", "b", "c"}).items(),
            (std::vector<std::string>{"b", "c"}));
}

TEST(CoreReportsTest, SettingTheSameDelayTwiceChangesTheTableOnce) {
  DelayTable table;
  Delay delay{"HK", "https://t", 120};
  auto first = WithDelay(table, delay);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["https://t"]["HK"], 120);
  EXPECT_FALSE(WithDelay(*first, delay));
  EXPECT_FALSE(WithDelay(table, Delay{"HK", "https://t", std::nullopt}));
  auto cleared = WithDelay(*first, Delay{"HK", "https://t", std::nullopt});
  ASSERT_TRUE(cleared);
  EXPECT_FALSE((*cleared)["https://t"]["HK"]);
  EXPECT_EQ((*first)["https://t"]["HK"], 120);
}

}  // namespace
}  // namespace nerovik::records
