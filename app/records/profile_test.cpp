#include "app/records/profile.h"

#include <gtest/gtest.h>

namespace nerovik::records {
namespace {

Profile ReadProfile(const std::string& text) {
  return ReadRecord<Profile>(Json::parse(text));
}

TEST(ProfileTest, MinimalProfileTakesDefaults) {
  Profile profile = ReadProfile(R"({"id": "p", "autoUpdateDuration": 86400000000})");
  EXPECT_EQ(profile.url, "");
  EXPECT_FALSE(profile.label);
  EXPECT_FALSE(profile.lastUpdateDate);
  EXPECT_EQ(profile.autoUpdateDuration, std::chrono::hours(24));
  EXPECT_TRUE(profile.autoUpdate);
  EXPECT_TRUE(profile.selectedMap.empty());
  EXPECT_FALSE(profile.overrideData.enable);
  EXPECT_EQ(profile.overrideData.rule.type, OverrideRuleType::added);
  EXPECT_FALSE(profile.isUpdating);
  EXPECT_EQ(profile.type(), ProfileType::file);
  EXPECT_FALSE(WriteRecord(profile).contains("isUpdating"));
}

TEST(ProfileTest, UnreadableProfiles) {
  const char* unreadable[] = {
      R"({"id": "p"})",
      R"({"autoUpdateDuration": 1})",
      R"({"id": "p", "autoUpdateDuration": "1"})",
      R"({"id": "p", "autoUpdateDuration": 1, "label": 3})",
      R"({"id": "p", "autoUpdateDuration": 1, "lastUpdateDate": "yesterday"})",
      R"({"id": "p", "autoUpdateDuration": 1, "selectedMap": {"G": 1}})",
      R"({"id": "p", "autoUpdateDuration": 1, "overrideData": {"rule": {"type": "replace"}}})",
      R"({"id": "p", "autoUpdateDuration": 1,
          "overrideData": {"rule": {"addedRules": [{"id": "r"}]}}})",
      R"({"id": "p", "autoUpdateDuration": 1, "subscriptionInfo": {"upload": "1"}})",
  };
  for (const char* text : unreadable) {
    EXPECT_FALSE(TryRead<Profile>(Json::parse(text))) << text;
  }
}

TEST(ProfileTest, SetsSubscriptionInfoAndDates) {
  Profile profile =
      ReadProfile(R"({"id": "p", "autoUpdateDuration": 1, "unfoldSet": ["x", "x", "y"],
      "subscriptionInfo": {"upload": 1.9}, "lastUpdateDate": "2025-01-02T03:04:05+02:00"})");
  EXPECT_EQ(profile.unfoldSet.size(), 2u);
  EXPECT_EQ(WriteRecord(profile)["unfoldSet"].dump(), R"(["x","y"])");
  ASSERT_TRUE(profile.subscriptionInfo);
  EXPECT_EQ(profile.subscriptionInfo->upload, 1);
  EXPECT_EQ(profile.subscriptionInfo->total, 0);
  ASSERT_TRUE(profile.lastUpdateDate);
  EXPECT_EQ(profile.lastUpdateDate->ToIso8601(), "2025-01-02T01:04:05.000Z");

  Profile coreForm = ReadProfile(R"({"id": "p", "autoUpdateDuration": 1,
                              "subscriptionInfo": {"Upload": 5}})");
  EXPECT_TRUE(coreForm.subscriptionInfo == SubscriptionInfo{});
}

TEST(ProfileTest, OverrideRuleValues) {
  OverrideData data;
  data.rule.overrideRules = {{"1", "DOMAIN,a.com,DIRECT"}};
  data.rule.addedRules = {{"2", "DOMAIN,b.com,REJECT"}};
  EXPECT_TRUE(data.RuleValues().empty());
  data.enable = true;
  EXPECT_EQ(data.RuleValues(), std::vector<std::string>{"DOMAIN,b.com,REJECT"});
  data.rule.type = OverrideRuleType::override;
  EXPECT_EQ(data.RuleValues(), std::vector<std::string>{"DOMAIN,a.com,DIRECT"});
}

}  // namespace
}  // namespace nerovik::records
