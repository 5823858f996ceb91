#include "app/records/settings.h"

#include <gtest/gtest.h>

namespace nerovik::records {
namespace {

Config ReadConfig(const std::string& text) {
  return Config::fromJson(Json::parse(text));
}

TEST(SettingsTest, EmptyObjectReadsAsDefaultConfig) {
  Config config = ReadConfig("{}");
  EXPECT_TRUE(config == Config{});
  EXPECT_TRUE(config.profiles.empty());
  EXPECT_FALSE(config.currentProfileId);
  EXPECT_EQ(config.windowProps.width, 960.0);
  EXPECT_EQ(config.windowProps.height, 620.0);
  EXPECT_FALSE(config.windowProps.top);
  EXPECT_EQ(config.themeProps.primaryColor, 4280246015);
  EXPECT_EQ(config.appSetting.recoveryStrategy, RecoveryStrategy::compatible);
  EXPECT_EQ(config.appSetting.globalAutoUpdateDuration, std::chrono::hours(72));
  EXPECT_EQ(config.networkProps.bypassDomain.size(), 17u);
  EXPECT_EQ(config.networkProps.bypassDomain[13], "172.2*");
}

TEST(SettingsTest, WrittenKeysAreInDeclarationOrder) {
  Json written = Config{}.toJson();
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items())
    keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"appSetting", "profiles", "currentProfileId", "overrideDns",
                                      "networkProps", "vpnProps", "themeProps", "proxiesStyle",
                                      "windowProps", "patchDraylConfig", "scriptProps"}));
  EXPECT_TRUE(written["currentProfileId"].is_null());
  EXPECT_EQ(written["appSetting"]["globalAutoUpdateDuration"], 259200000000);
  EXPECT_EQ(written["patchDraylConfig"]["external-controller"], "");
  EXPECT_EQ(written["patchDraylConfig"]["dns"]["enhanced-mode"], "fake-ip");
}

// Members that fail alone versus members that fail the whole record.
TEST(SettingsTest, StrictAndLenientMembers) {
  struct Case {
    const char* stored;
    bool readable;
  };
  const Case cases[] = {
      {R"({"themeProps": {"primaryColor": "red"}, "overrideDns": true})", true},
      {R"({"themeProps": "dark"})", false},
      {R"({"appSetting": {"recoveryStrategy": "other"}})", false},
      {R"({"appSetting": {"testUrl": 5}})", false},
      {R"({"scriptProps": {"scripts": [{"id": "a", "label": "b"}]}})", false},
      {R"({"scriptProps": {"scripts": [{"id": "a", "label": "b", "content": "c"}]}})", true},
      {R"({"patchDraylConfig": {"tun": true}})", false},
      {R"({"patchDraylConfig": {"tun": {"stack": "other"}}})", true},
      {R"({"profiles": [{"id": "p"}]})", false},
      {R"({"windowProps": {"width": "wide"}})", false},
      {R"({"proxiesStyle": {"iconMap": {"a": 1}}})", false},
      {R"({"networkProps": {"bypassDomain": ["a", 2]}})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TryRead<Config>(Json::parse(c.stored)).has_value(), c.readable) << c.stored;
  }
}

TEST(SettingsTest, UnreadableThemeGivesDefaultThemeAndKeepsTheRest) {
  Config config = ReadConfig(R"({"themeProps": {"primaryColor": "red"}, "overrideDns": true})");
  EXPECT_TRUE(config.overrideDns);
  EXPECT_EQ(config.themeProps.primaryColor, 4280246015);

  Config empty = ReadConfig(R"({"themeProps": {}})");
  EXPECT_FALSE(empty.themeProps.primaryColor);  // a stored object without a colour keeps none
  EXPECT_EQ(empty.themeProps.themeMode, ThemeMode::light);
  EXPECT_EQ(empty.themeProps.schemeVariant, SchemeVariant::content);
  EXPECT_EQ(empty.themeProps.primaryColors.size(), 7u);
}

TEST(SettingsTest, DurationsAndWindowSizes) {
  Config config = ReadConfig(
      R"({"appSetting": {"globalAutoUpdateDuration": 3600000000}, "windowProps": {"width": 1000}})");
  EXPECT_EQ(config.appSetting.globalAutoUpdateDuration, std::chrono::hours(1));
  EXPECT_EQ(config.toJson()["appSetting"]["globalAutoUpdateDuration"], 3600000000);
  EXPECT_EQ(config.toJson()["windowProps"].dump(),
            R"({"width":1000.0,"height":620.0,"top":null,"left":null})");
}

TEST(SettingsTest, LegacyAccessControlMovesIntoVpnProps) {
  Json stored = Json::parse(
      R"({"accessControl": {"mode": "acceptSelected", "acceptList": ["a"]},
          "isAccessControl": true, "vpnProps": {}})");
  MigrateLegacySettings(stored);
  Config config = Config::fromJson(stored);
  AccessControl expected;
  expected.enable = true;
  expected.mode = AccessControlMode::acceptSelected;
  expected.acceptList = {"a"};
  EXPECT_TRUE(config.vpnProps.accessControl == expected);
  EXPECT_TRUE(config.vpnProps.enable);

  Json withoutFlag = Json::parse(R"({"accessControl": {"enable": true}, "vpnProps": {}})");
  MigrateLegacySettings(withoutFlag);
  EXPECT_FALSE(Config::fromJson(withoutFlag).vpnProps.accessControl.enable);

  Json notObject = Json::parse(R"({"accessControl": 3, "vpnProps": {}})");
  MigrateLegacySettings(notObject);  // ignored
  EXPECT_TRUE(Config::fromJson(notObject).vpnProps == VpnProps{});
}

TEST(SettingsTest, CurrentProfileAndScriptAreTheFirstMatches) {
  Config config = ReadConfig(R"({"currentProfileId": "b", "profiles": [
      {"id": "a", "autoUpdateDuration": 1}, {"id": "b", "label": "first", "autoUpdateDuration": 1},
      {"id": "b", "label": "second", "autoUpdateDuration": 1}],
      "scriptProps": {"currentId": "s", "scripts": [{"id": "s", "label": "l", "content": "c"}]}})");
  ASSERT_NE(config.CurrentProfile(), nullptr);
  EXPECT_EQ(config.CurrentProfile()->label, "first");
  ASSERT_NE(config.scriptProps.CurrentScript(), nullptr);
  EXPECT_EQ(config.scriptProps.CurrentScript()->content, "c");

  config.currentProfileId = "missing";
  EXPECT_EQ(config.CurrentProfile(), nullptr);
}

TEST(SettingsTest, WrittenRecordReadsBackEqual) {
  Config config;
  config.appSetting.locale = "en_US";
  config.currentProfileId = "p1";
  config.themeProps.textScale.enable = true;
  config.themeProps.textScale.scale = 1.2;
  config.windowProps.top = 12.5;
  config.proxiesStyle.iconMap.Set("HK", "flag");
  config.patchDraylConfig.tun.enable = true;
  config.patchDraylConfig.hosts.Set("a.example", "1.2.3.4");
  Profile profile;
  profile.id = "p1";
  profile.autoUpdateDuration = std::chrono::hours(24);
  profile.lastUpdateDate = DateTime::Parse("2025-03-04T05:06:07.123456Z");
  profile.selectedMap.Set("Proxy", "HK 01");
  profile.unfoldSet.Insert("Proxy");
  config.profiles.push_back(profile);
  config.scriptProps.scripts.push_back({"s", "label", "content"});

  std::string text = config.toJson().dump();
  Config back = Config::fromJson(Json::parse(text));
  EXPECT_TRUE(back == config);
  EXPECT_EQ(back.toJson().dump(), text);
}

}  // namespace
}  // namespace nerovik::records
