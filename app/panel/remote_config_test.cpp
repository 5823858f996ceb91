/*
 * Sample JSON goes through PaySwitch::fromJson and RemoteConfig::fromJson, and the values read are
 * compared with the ones expected. The samples mix older and newer member names, flags written as
 * text or numbers, stray blanks and unusable entries, so they fix what the readers accept and what
 * they drop. Round trips through toJson then check that a configuration written out reads back
 * equal. When a table row or a round trip fails, the JSON text is printed with it.
 */
#include "app/panel/remote_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace nerovik::panel {
namespace {

using Json = nlohmann::ordered_json;

TEST(PaySwitch, ReadsEveryFormThePanelSends) {
  const PaySwitch both = PaySwitch::bothChannels();
  const PaySwitch off = PaySwitch::disabled();
  // An empty `expected` means that the value gives no switch at all, which differs from a switch
  // that is off: "" reads as off, "maybe" as none.
  struct Case {
    const char* json;
    std::optional<PaySwitch> expected;
  };
  // A channel that is not mentioned counts as on. So {"alipay": false} leaves only the second
  // channel on, and that difference alone turns the split on: {true, {}, {}, false, true}. With
  // both channels off there is nothing to show and the whole switch is off. An explicit "split"
  // decides over labels, as the row with "split": "false" and the label "A" shows.
  const std::vector<Case> cases = {
      {"null", std::nullopt},
      {"true", both},
      {"false", off},
      {"0", off},
      {"3", both},
      {R"(" Yes ")", both},
      {R"("on")", both},
      {R"("off")", off},
      {R"("")", off},
      {R"("maybe")", std::nullopt},
      {"[1]", std::nullopt},
      {R"({"split": true})", both},
      {R"({"enabled": 1})", both},
      {R"({"split": "false", "alipay": "A"})", off},
      // Both on, no labels, no explicit split: nothing to split.
      {R"({})", off},
      {R"({"alipay": false, "wxpay": 0})", off},
      {R"({"alipay": false})", PaySwitch{true, {}, {}, false, true}},
      {R"({"alipay": " Ali ", "wechat": "WX"})", PaySwitch{true, "Ali", "WX", true, true}},
      {R"({"alipay": "Ali", "weixin": false})", PaySwitch{true, "Ali", {}, true, false}},
      // A flag is not a label: the screens' own name is shown, not "true".
      {R"({"split": true, "alipay": true, "wxpay": 1})", both},
  };
  // Json::parse throws on malformed text, so a typing error in a row fails the test and cannot
  // pass as an empty result.
  for (const Case& c : cases) {
    EXPECT_EQ(PaySwitch::fromJson(Json::parse(c.json)), c.expected) << c.json;
  }
}

TEST(PaySwitch, WritesWhatReadsBackEqual) {
  // Covers the two fixed switches and the mixed ones with no label, one label and both. An empty
  // label must come back empty and not as some default name.
  const std::vector<PaySwitch> switches = {
      PaySwitch::disabled(),          PaySwitch::bothChannels(),       {true, {}, {}, false, true},
      {true, "Ali", {}, true, false}, {true, "Ali", "WX", true, true},
  };
  // fromJson returns an optional, so the comparison also fails when the written form is not
  // recognised at all.
  for (const PaySwitch& paySwitch : switches) {
    EXPECT_EQ(PaySwitch::fromJson(paySwitch.toJson()), paySwitch) << paySwitch.toJson().dump();
  }
}

TEST(RemoteConfig, ReadsAliasesAndLenientForms) {
  const Json document = Json::parse(R"({
    "api_bases": [" panel.test/ ", "", "http://b.test//", 7, "http://"],
    "sub_base": " sub.test ",
    "app_url": "https://site.test",
    "notice": 12,
    "customer_service_url": " https://help.test ",
    "chatwoot": {"base_url": " ", "website_token": " tok "},
    "version": {"latest": "1.2.0", "download_page": "https://dl.test", "force_update": true,
                "sha256": {"windows": " abc ", "mac": null, "linux": " "},
                "latests": {"windows": "1.2.0"}},
    "official_subscribe": {"path": "/a, https://x.test/b?q=1\n c ,/a", "base": ["r.test/", "", "https://"],
                           "strategy": " RANDOM ", "client_id": " cid "},
    "pay_split": {"2": "yes", " 3 ": {"alipay": "A"}, "x": true, "4": "maybe"},
    "perf_report_url": "http://perf.test/report"
  })");
  const RemoteConfig config = RemoteConfig::fromJson(document);
  EXPECT_EQ(config.apiBase, QStringList({"https://panel.test", "http://b.test", "https://7"}));
  EXPECT_EQ(config.subBase, QStringList({"https://sub.test"}));
  EXPECT_EQ(config.siteUrl, "https://site.test");
  EXPECT_EQ(config.notice, "12");
  EXPECT_EQ(config.supportUrl, "https://help.test");
  // A base URL of blanks counts as missing, so the default takes its place.
  EXPECT_EQ(config.chatwoot.baseUrl, kDefaultChatBaseUrl);
  EXPECT_EQ(config.chatwoot.websiteToken, "tok");
  EXPECT_EQ(config.version.downloadUrl, "https://dl.test");
  EXPECT_TRUE(config.version.force);
  // "sha256" is an object here, so it fills the per-platform map and leaves the single checksum
  // empty. The null and the blank entry are dropped from the map.
  EXPECT_TRUE(config.version.sha256.isEmpty());
  EXPECT_EQ(config.version.sha256s, (TextMap{{"windows", "abc"}}));
  // The text splits into "/a", the full URL, "c" and "/a" again. The URL keeps only its path "/b",
  // "c" gains a slash, and the repeated "/a" is dropped.
  EXPECT_EQ(config.officialSubscribe.paths, QStringList({"/a", "/b", "/c"}));
  EXPECT_EQ(config.officialSubscribe.bases, QStringList({"https://r.test"}));
  // The document has no "enabled" member; having a path is enough to enable the route.
  EXPECT_TRUE(config.officialSubscribe.enabled);
  EXPECT_EQ(config.officialSubscribe.strategy, RouteStrategy::random);
  EXPECT_EQ(config.officialSubscribe.clientId, "cid");
  // The key "x" is not a number and "maybe" is not a switch, so just " 3 " (trimmed) and "2"
  // remain.
  EXPECT_EQ(config.paySplit.size(), 2u);
  EXPECT_EQ(config.paySplit.at(2), PaySwitch::bothChannels());
  EXPECT_EQ(config.paySplit.at(3), (PaySwitch{true, "A", {}, true, true}));
  // The plain http report address is not kept, while the https one in the round trip test below
  // is.
  EXPECT_TRUE(config.perfReportUrl.isEmpty());
  // The same switch however the list is written.
  const RemoteConfig listed =
      RemoteConfig::fromJson(Json::parse(R"({"pay_split": [{"id": 2, "split": true}, 5]})"));
  // The bare 5 in the list has no id and adds no entry.
  EXPECT_EQ(listed.paySplit, (std::map<int, PaySwitch>{{2, PaySwitch::bothChannels()}}));
}

TEST(RemoteConfig, DefaultsWithoutSectionsAndAnExplicitlyDisabledRoute) {
  const RemoteConfig config = RemoteConfig::fromJson(Json::parse(
      R"({"chatwoot": 5, "version": "2.0", "official_subscribe": {"enabled": false, "paths": ["/s"]}})"));
  EXPECT_EQ(config.chatwoot.baseUrl, kDefaultChatBaseUrl);
  EXPECT_EQ(config.chatwoot.websiteToken, "Vq7TmPz3Kd8RwYe2Lx5NcB4h");
  // A section that is not an object counts as absent: the text "2.0" is not taken as the latest
  // version.
  EXPECT_TRUE(config.version.latest.isEmpty());
  // An explicit false wins over a listed path, but the path is still read and kept.
  EXPECT_FALSE(config.officialSubscribe.enabled);
  EXPECT_EQ(config.officialSubscribe.paths, QStringList({"/s"}));
  // With the object but without the member, the token is empty.
  EXPECT_TRUE(
      RemoteConfig::fromJson(Json::parse(R"({"chatwoot": {}})")).chatwoot.websiteToken.isEmpty());
}

TEST(RemoteConfig, WritesWhatReadsBackEqual) {
  // Mixes aliases, lists, single texts and nested objects, so that toJson has to bring many forms
  // back to one that reads the same.
  const Json document = Json::parse(R"({
    "api_base": ["https://a.test", "https://b.test"], "sub_base": [],
    "chatwoot": {"base_url": "chat.test/"},
    "version": {"latest": "1.0", "latests": {"windows": "1.0"}, "sha256": "ff",
                "download_urls": {"windows": "https://dl.test/x.exe"}, "force": true},
    "official_subscribe": {"paths": ["/s", "/t"], "bases": "r.test", "min_version": "1.0"},
    "pay_split": {"1": false, "2": {"wxpay": "WX"}, "3": {"alipay": false, "split": true}},
    "_selected_api_base": "https://b.test",
    "perf_report_url": "https://perf.test/r"
  })");
  const RemoteConfig config = RemoteConfig::fromJson(document);
  EXPECT_EQ(config.perfReportUrl, "https://perf.test/r");
  EXPECT_EQ(config.selectedApiBase(), "https://b.test");
  // Nothing in the document selects a subscription base, so the answer is empty, unlike the API
  // base above.
  EXPECT_TRUE(config.selectedSubBase().isEmpty());
  EXPECT_EQ(RemoteConfig::fromJson(config.toJson()), config) << config.toJson().dump();
  // The defaults have to survive writing too: an empty document must not turn into a different
  // configuration after one save and load.
  const RemoteConfig empty = RemoteConfig::fromJson(Json::object());
  EXPECT_EQ(RemoteConfig::fromJson(empty.toJson()), empty);
}

}  // namespace
}  // namespace nerovik::panel
